#pragma once
// The fields of the service's operations, as the binding generated from soap/corvane.h.in reads
// them. Their values reach plug-ins and the shell, so the request reader holds them to text (no
// element inside, no type but a string) and takes the setconfig separator in their text alone.
// Constants; any thread.
#include "soap/XmlReader.h"

inline constexpr XmlField kServiceFields[] = {
    {"get-plugin-config", "plugin"},
    {"command", "plugin"},
    {"command", "command"},
    {"command", "parameters"},
};

inline constexpr XmlContract kServiceContract{kServiceFields, sizeof kServiceFields / sizeof kServiceFields[0]};
