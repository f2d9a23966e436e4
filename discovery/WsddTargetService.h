// WS-Discovery 1.1 target service (ad hoc, UDP multicast): Hello at start and on request,
// Bye at the end, answers to Probe and Resolve for its own type and identity. Every datagram
// passes the XML reader whole before the runtime parses anything of it. Owned by the core;
// built, dispatched and destroyed on the main thread, SendHello also from workers. One mutex
// guards the sender context and the announced address, MetaDataVersion, XAddrs; the listener
// and the datagram it reads belong to the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "soap/SoapContext.h"

// The text without leading and trailing blanks, tabs, line ends, vertical tabs and form
// feeds; a null pointer gives the empty text.
std::string trim_whitespace(const char* text);
std::string trim_whitespace(const std::string& text);

class WsddTargetService {
public:
    // Binds and joins 239.255.255.250:3702, settles the identity and sends the first Hello.
    // Throws WsddTargetServiceConstructionException when binding or joining fails, or when the
    // identity file cannot be read or a new identity cannot be stored in it.
    WsddTargetService();
    // Sends the Bye, then releases the listener and the sender.
    virtual ~WsddTargetService();

    WsddTargetService(const WsddTargetService&) = delete;
    WsddTargetService& operator=(const WsddTargetService&) = delete;

    // The listener's socket, for the main loop's select.
    int GetServerFd();
    // Serves the datagrams already waiting on the listener, at most `maxDatagrams` of them, so
    // that a flood cannot keep the caller here; never blocks. Main thread only.
    int Dispatch(int maxDatagrams = 16);
    // Multicast a Hello or a Bye; failures are logged, never thrown. Any thread. A Bye is sent
    // once, and no Hello follows it.
    void SendHello();
    void SendBye();
    // The Bye of a process that ends without destroying the service, while a worker may still
    // run: sent only if no Hello holds the sender for longer than `patience`; whether it was.
    // Main thread.
    bool SendFinalBye(std::chrono::milliseconds patience);

    const std::string& GetType() const { return type_; }
    const std::string& GetEndPoint() const { return endPoint_; }
    const std::string& GetUuidString() const { return uuidString_; }
    const std::string& GetXAddrs() const { return XAddrs_; }
    uint32_t GetMetaDataVersion() const { return MetaDataVersion_; }

    // A new endpoint identifier: "urn:uuid:" and a fresh UUID text without braces.
    static std::string GenUUID();
    // The host's boot time in seconds since the epoch, 0 when it cannot be read.
    static uint32_t GetBootTime();

private:
    // The callbacks of the WS-Discovery plug-in answer through this, with the service's lock.
    friend struct WsddTargetServiceAccess;

    // Caller holds mutex_ (or is the constructor, before any other thread sees the service).
    void UpdateLocalIP();
    // Caller holds mutex_.
    void SendByeLocked();
    // Keeps the file's identifier, white space around it aside, or stores a new one.
    void LoadOrCreateIdentity();
    // The file's content; false when there is no file. Throws
    // WsddTargetServiceConstructionException when it exists but cannot be read.
    static bool ReadIdentityFile(std::string& text);

    // Only the answers that a callback has filled may leave the listener; everything else
    // the plug-in would send there (SOAP faults for malformed datagrams) is dropped.
    static int GatedSend(soap* context, const char* data, size_t length);
    // The runtime reads through this: the first read of each turn of Dispatch takes one
    // datagram whole, through the runtime's own receive (which records the sender that a reply
    // goes to), and the reads serve the XML reader's canonical form of it, then the end of
    // input. A datagram the reader refuses ends the input at once.
    static size_t CheckedRecv(soap* context, char* buffer, size_t length);
    // Reads the datagram of `size` bytes in datagram_ into canonical_; false when it is dropped.
    bool TakeDatagram(size_t size);
    // The sender opens a socket per message; none may leak into plug-in children.
    static int CloseOnExecOpen(soap* context, const char* endpoint, const char* host, int port);

    CorvaneSoap::SoapContext listener_;
    CorvaneSoap::SoapContext sender_;
    uint32_t MetaDataVersion_ = 0;
    std::string uuidString_;
    std::string endPoint_;
    std::string type_;
    std::string XAddrs_;
    std::string interfaceName_;
    uint32_t currentAddress_ = 0;  // network byte order

    bool addressKnown_ = false;
    std::mutex mutex_;
    bool byeSent_ = false;  // guarded by mutex_
    // Main thread only, per datagram.
    bool replyPermitted_ = false;
    bool awaitingDatagram_ = false;  // the next read takes a new datagram
    bool datagramTaken_ = false;     // one was taken in this turn, served or dropped
    std::vector<char> datagram_;     // allocated once
    std::string canonical_;          // what the runtime reads of it
    size_t canonicalServed_ = 0;
    int (*listenerSend_)(soap*, const char*, size_t) = nullptr;
    size_t (*listenerRecv_)(soap*, char*, size_t) = nullptr;
    int (*senderOpen_)(soap*, const char*, const char*, int) = nullptr;
};
