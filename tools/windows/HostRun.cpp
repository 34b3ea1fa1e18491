/*
 * Wraps one host's own checks in a load and unload of the module named on the command line,
 * reporting every step through a single Checks object.
 */
#include "HostRun.h"

#include "VersionResource.h"

namespace kalmiron::winhost
{

int runHost (const char* suite, int argc, wchar_t** argv, const char* usage,
             const std::function<void (Checks&, HMODULE, const HostArguments&)>& checkLoaded)
{
    Checks checks (suite);
    HostArguments arguments;

    // Returning 2 before any check keeps a usage error apart from finish's 0 and 1.
    if (! arguments.parse (argc, argv, usage))
        return 2;

    checkVersionResource (checks, arguments.modulePath);

    auto* module = LoadLibraryW (arguments.modulePath.c_str());

    if (! checks.expect (module != nullptr, "the module loads"))
        return checks.finish();

    checkLoaded (checks, module, arguments);

    checks.expect (FreeLibrary (module) != 0, "the module unloads");
    // A null handle after FreeLibrary means no other load keeps the module in the process.
    checks.expect (GetModuleHandleW (arguments.modulePath.c_str()) == nullptr, "no reference to the module is left");
    return checks.finish();
}

} // namespace kalmiron::winhost
