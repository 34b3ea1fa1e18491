#pragma once

#include "HostChecks.h"

#include <windows.h>

#include <functional>

namespace kalmiron::winhost
{

/** What every host does around its own checks: reads the command line, checks the module's
    version resource, loads the module, hands it to `checkLoaded`, then unloads it and checks that
    nothing holds it any more. Returns the process's exit code. */
int runHost (const char* suite, int argc, wchar_t** argv, const char* usage,
             const std::function<void (Checks&, HMODULE, const HostArguments&)>& checkLoaded);

/** A function the module exports, or null. */
template<typename Function>
Function exported (HMODULE module, const char* name)
{
    return reinterpret_cast<Function> (reinterpret_cast<void*> (GetProcAddress (module, name)));
}

} // namespace kalmiron::winhost
