#pragma once

#include "HostChecks.h"

#include <string>

namespace kalmiron::winhost
{

/** Checks a DLL's version resource as Windows' file properties show it: the strings of its first
    translation and the numeric file and product versions. */
void checkVersionResource (Checks&, const std::wstring& dllPath);

} // namespace kalmiron::winhost
