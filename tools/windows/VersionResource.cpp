/*
 * Reads a DLL's version resource and checks it against fixed expectations. The numeric file and
 * product versions come from the fixed file information, and five strings come from the first
 * translation's string table. Each lookup is one check. Only failures that leave nothing further
 * to read return early.
 */
#include "VersionResource.h"

#include <windows.h>

#include <vector>

namespace kalmiron::winhost
{

namespace
{
    // Keeps ASCII characters and turns every other one into '?'.
    std::string narrow (const wchar_t* text)
    {
        std::string result;
        for (; text != nullptr && *text != 0; ++text)
            result += *text < 128 ? static_cast<char> (*text) : '?';
        return result;
    }

    std::string versionNumbers (DWORD high, DWORD low)
    {
        return std::to_string (HIWORD (high)) + "." + std::to_string (LOWORD (high)) + "." + std::to_string (HIWORD (low)) + "." + std::to_string (LOWORD (low));
    }
}

void checkVersionResource (Checks& checks, const std::wstring& dllPath)
{
    DWORD unused = 0;
    const auto size = GetFileVersionInfoSizeW (dllPath.c_str(), &unused);

    if (! checks.expect (size > 0, "the DLL has a version resource"))
        return;

    std::vector<unsigned char> info (size);

    if (! checks.expect (GetFileVersionInfoW (dllPath.c_str(), 0, size, info.data()) != 0, "the version resource can be read"))
        return;

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;

    // A missing fixed block fails only this check; the string checks still run.
    if (checks.expect (VerQueryValueW (info.data(), L"\\", reinterpret_cast<void**> (&fixed), &length) && fixed != nullptr,
                       "the version resource has fixed file information"))
    {
        checks.expectEqual (versionNumbers (fixed->dwFileVersionMS, fixed->dwFileVersionLS), std::string ("1.0.2.0"), "numeric file version");
        checks.expectEqual (versionNumbers (fixed->dwProductVersionMS, fixed->dwProductVersionLS), std::string ("1.0.2.0"), "numeric product version");
    }

    struct Translation
    {
        WORD language, codePage;
    };
    Translation* translations = nullptr;

    // Only the first language and code page pair is used; the length test makes sure at least one
    // pair was returned.
    if (! checks.expect (VerQueryValueW (info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**> (&translations), &length) && length >= sizeof (Translation),
                         "the version resource names its translation"))
        return;

    wchar_t block[64];
    // Writes language then code page as four lower-case hex digits each: 0x0409 and 0x04b0 give
    // StringFileInfo\040904b0\.
    swprintf (block, 64, L"\\StringFileInfo\\%04x%04x\\", translations->language, translations->codePage);

    const struct
    {
        const wchar_t* key;
        const char* expected;
    } strings[] = {
        { L"CompanyName", "Zarv" },
        { L"FileDescription", "KALMIRON" },
        { L"ProductName", "KALMIRON" },
        { L"FileVersion", "1.0.02" },
        { L"ProductVersion", "1.0.02" },
    };

    for (const auto& string : strings)
    {
        wchar_t* value = nullptr;
        const auto path = std::wstring (block) + string.key;
        const bool found = VerQueryValueW (info.data(), path.c_str(), reinterpret_cast<void**> (&value), &length) && value != nullptr;
        // An absent key is compared as "(missing)", so its FAIL line names that instead of an
        // empty value.
        checks.expectEqual (found ? narrow (value) : std::string ("(missing)"), std::string (string.expected),
                            "version string " + narrow (string.key));
    }
}

} // namespace kalmiron::winhost
