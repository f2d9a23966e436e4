// Calls the four operations through a proxy that gSOAP's own tools generate from the WSDL the
// build makes (wsdl2h, then soapcpp2; see CMakeLists.txt), set up as a client author must set
// it. Prints the same lines as the other clients (see test_Clients.cpp); exits non-zero on any
// failure. The WSDL was read when the proxy was generated: the argument keeps the clients'
// common command line.
// Usage: gsoap_client <wsdl> <port> <set parameters> [user:password]
#include <cstdio>
#include <string>

#include "Service.nsmap"
#include "wexClientServiceProxy.h"

namespace {

// A JSON string as the other clients print it: UTF-8 left as it is, only what JSON requires
// escaped.
std::string Json(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s <wsdl> <port> <set parameters> [user:password]\n", argv[0]);
        return 2;
    }
    const std::string endpoint = std::string("http://127.0.0.1:") + argv[2] + "/";
    const std::string setParameters = argv[3];
    const bool withCredentials = argc == 5;
    std::string user, password;
    if (withCredentials) {
        const std::string credentials = argv[4];
        const std::string::size_type colon = credentials.find(':');
        user = credentials.substr(0, colon);
        password = colon == std::string::npos ? "" : credentials.substr(colon + 1);
    }

    ServiceProxy service(endpoint.c_str());
    // gSOAP's default takes a char string for Latin-1: it would send UTF-8 as Latin-1 and keep
    // only the low byte of each character it reads, cutting a value at a zero byte.
    soap_set_imode(service.soap, SOAP_C_UTFSTRING);
    soap_set_omode(service.soap, SOAP_C_UTFSTRING);
    // The context forgets the credentials once a call has ended: each call is given them anew.
    auto authenticate = [&]() -> ServiceProxy& {
        if (withCredentials) {
            service.soap->userid = user.c_str();
            service.soap->passwd = password.c_str();
        }
        return service;
    };

    const char* operation = "auth_user";
    // A refusal arrives as a SOAP Fault; the HTTP status tells the caller which.
    auto failed = [&]() {
        if (service.soap->status != 200 && service.soap->status >= 100 && service.soap->status < 600)
            std::printf("%s: HTTP %d\n", operation, service.soap->status);
        else
            service.soap_print_fault(stderr);
        return 1;
    };

    _ns2__auth_user authUser;
    _ns2__auth_userResponse authUserResponse;
    if (authenticate().auth_USCOREuser(&authUser, authUserResponse) != SOAP_OK)
        return failed();
    std::printf("auth_user: %s\n", authUserResponse.result.c_str());

    operation = "list_plugins";
    _ns2__list_plugins listPlugins;
    _ns2__list_pluginsResponse listPluginsResponse;
    if (authenticate().list_USCOREplugins(&listPlugins, listPluginsResponse) != SOAP_OK)
        return failed();
    std::string names;
    if (listPluginsResponse.plugins) {
        for (const std::string& name : listPluginsResponse.plugins->item)
            names += (names.empty() ? "" : ",") + name;
    }
    std::printf("list_plugins: %s\n", names.c_str());

    operation = "command";
    _ns2__command get;
    get.plugin = "thermo";
    get.command = "get";
    _ns2__commandResponse getResponse;
    if (authenticate().command(&get, getResponse) != SOAP_OK)
        return failed();
    std::printf("command: %s\n", Json(getResponse.result).c_str());

    _ns2__command set;
    set.plugin = "thermo";
    set.command = "set";
    set.parameters = setParameters;
    _ns2__commandResponse setResponse;
    if (authenticate().command(&set, setResponse) != SOAP_OK)
        return failed();
    std::printf("set: %s\n", Json(setResponse.result).c_str());

    operation = "get_plugin_config";
    _ns2__get_plugin_config getConfig;
    getConfig.plugin = "thermo";
    _ns2__get_plugin_configResponse getConfigResponse;
    if (authenticate().get_USCOREplugin_USCOREconfig(&getConfig, getConfigResponse) != SOAP_OK)
        return failed();
    std::printf("get_plugin_config:\n");
    std::fwrite(getConfigResponse.config.data(), 1, getConfigResponse.config.size(), stdout);
    return 0;
}
