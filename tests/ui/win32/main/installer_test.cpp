// The installer as a user meets it, silent: velsa-setup-VERSION.exe /S puts both programs, the
// Start-menu entry and the entry among the user's installed programs in place; the installed
// velsa-gui.exe starts and shows its window; uninstall.exe /S leaves nothing of them behind.
// VELSA_TEST_SETUP names the installer (scripts/test-windows).
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/win32/common/win32_test_support.h"
#include "ui/win32/common/wide_text.h"

using namespace std::chrono_literals;
using velsa::win32::narrow;
using velsa::win32::widen;
using namespace velsa::win32::test;
namespace fs = std::filesystem;

namespace {

const wchar_t* const kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velsa";
const wchar_t* const kStartMenuName = L"Сервисная программа Velsa";

fs::path knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    fs::path out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)))
        out = path;
    ::CoTaskMemFree(path);
    return out;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A program started with arguments.
struct Started {
    PROCESS_INFORMATION info{};
    bool ok = false;
};

Started start(const fs::path& program, const std::wstring& arguments) {
    std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    Started s;
    s.ok = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &si, &s.info) != FALSE;
    return s;
}

// Its exit code, or -1 when it did not end within the limit.
long finish(Started& s, DWORD limitMs) {
    if (!s.ok)
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(s.info.hProcess, limitMs) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(s.info.hProcess, &code);
    ::CloseHandle(s.info.hThread);
    ::CloseHandle(s.info.hProcess);
    return static_cast<long>(code);
}

std::optional<std::wstring> registryText(const wchar_t* value) {
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, value, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, value, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

// A string of the version information that Explorer shows for the file.
std::string versionString(const fs::path& file, const wchar_t* name) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<char> data(size);
    if (!size || !::GetFileVersionInfoW(file.c_str(), 0, size, data.data()))
        return {};
    struct Translation {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                          &length) ||
        length < sizeof *translation)
        return {};
    wchar_t path[128];
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codePage,
             name);
    wchar_t* value = nullptr;
    if (!::VerQueryValueW(data.data(), path, reinterpret_cast<void**>(&value), &length))
        return {};
    return narrow(value);
}

fs::path shortcutTarget(const fs::path& link) {
    fs::path target;
    IShellLinkW* shell = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&shell))))
        return target;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
            SUCCEEDED(shell->GetPath(path, MAX_PATH, nullptr, 0)))
            target = path;
        file->Release();
    }
    shell->Release();
    return target;
}

// The visible top-level window of class TMainForm of that process.
HWND mainWindowOf(DWORD process) {
    struct Find {
        DWORD process;
        HWND found = nullptr;
    } find{process};
    ::EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* f = reinterpret_cast<Find*>(p);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            if (pid == f->process && ::IsWindowVisible(w) && classOf(w) == "TMainForm") {
                f->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

TEST(Installer, SilentInstallRunAndUninstall) {
    const char* setupPath = std::getenv("VELSA_TEST_SETUP");
    ASSERT_NE(setupPath, nullptr) << "VELSA_TEST_SETUP names the installer (scripts/test-windows)";
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const fs::path folder = knownFolder(FOLDERID_LocalAppData) / L"Programs" / L"Velsa";
    const fs::path link = knownFolder(FOLDERID_Programs) / (std::wstring(kStartMenuName) + L".lnk");
    ASSERT_FALSE(fs::exists(folder));

    Started setup = start(fs::path(widen(setupPath)), L"/S");
    ASSERT_TRUE(setup.ok) << setupPath;
    ASSERT_EQ(finish(setup, 120000), 0);

    for (const wchar_t* name : {L"velsa-gui.exe", L"velsa.exe", L"README.txt", L"uninstall.exe"})
        EXPECT_TRUE(fs::exists(folder / name)) << narrow(name);
    ASSERT_TRUE(fs::exists(link));
    EXPECT_TRUE(fs::equivalent(shortcutTarget(link), folder / L"velsa-gui.exe"));
    EXPECT_EQ(registryText(L"DisplayName"), std::wstring(kStartMenuName));
    EXPECT_EQ(registryText(L"DisplayVersion"), widen(VELSA_VERSION));
    EXPECT_EQ(registryText(L"UninstallString"), L"\"" + (folder / L"uninstall.exe").wstring() + L"\"");
    // What Explorer shows of the program: its description, version and icon.
    const fs::path gui = folder / L"velsa-gui.exe";
    EXPECT_EQ(versionString(gui, L"FileDescription"), "Сервисная программа Velsa");
    EXPECT_EQ(versionString(gui, L"ProductVersion"), VELSA_VERSION);
    EXPECT_GE(::ExtractIconExW(gui.c_str(), -1, nullptr, nullptr, 0), 1u);

    // The installed program starts and shows its window; closing it ends it.
    Started program = start(gui, L"");
    ASSERT_TRUE(program.ok);
    HWND window = nullptr;
    EXPECT_TRUE(waitFor([&] { return (window = mainWindowOf(program.info.dwProcessId)) != nullptr; }, 30s));
    if (window) {
        EXPECT_EQ(textOf(window), "VelsaR2     Версия: 000.047");
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
    EXPECT_EQ(finish(program, 30000), 0);

    // The uninstaller runs from a copy of itself and returns at once: wait for its work.
    Started uninstall = start(folder / L"uninstall.exe", L"/S");
    ASSERT_TRUE(uninstall.ok);
    EXPECT_EQ(finish(uninstall, 60000), 0);
    EXPECT_TRUE(waitFor([&] { return !fs::exists(folder); }, 60s));
    EXPECT_FALSE(fs::exists(link));
    // Its entry goes after the folder.
    EXPECT_TRUE(waitFor([&] { return !registryText(L"DisplayName").has_value(); }, 60s));
    ::CoUninitialize();
}

} // namespace
