// Runs the command line on Windows for end-to-end tests, without a console
// (as a scheduled task runs it), and collects what it printed.
#pragma once

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "core/text_codec.h"

namespace testsupport {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A lone surrogate, which names on Windows may hold, passes as its
// generalized UTF-8, as the program reads its command line.
inline std::wstring wideFromUtf8(const std::string& text) {
    std::wstring wide;
    taviencrypt::Utf16FromUtf8<wchar_t>(text, wide, taviencrypt::InvalidUtf8::Replace,
                                        taviencrypt::Surrogates::Allow);
    return wide;
}

// One argument as CommandLineToArgvW and the C runtime read it back:
// quoted when it must be, backslashes doubled only before a quote.
inline std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// The folder of this test program, where the build puts the command line too.
inline std::string besideThisProgram(const std::string& name) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    const std::wstring full = folder + wideFromUtf8(name);
    const int size = WideCharToMultiByte(CP_UTF8, 0, full.data(), static_cast<int>(full.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, full.data(), static_cast<int>(full.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

inline void readAll(HANDLE pipe, std::string& into) {
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) != 0 && got > 0) {
        into.append(buf, got);
    }
}

// Runs program with args (UTF-8), feeding input on standard input (a pipe)
// from a thread while both outputs are read, so no pipe fills up.
inline ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& input = "") {
    std::wstring commandLine = quoted(wideFromUtf8(program));
    for (const std::string& arg : args) {
        commandLine += L" " + quoted(wideFromUtf8(arg));
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr,
           errRead = nullptr, errWrite = nullptr;
    if (CreatePipe(&inRead, &inWrite, &inherit, 0) == 0 ||
        CreatePipe(&outRead, &outWrite, &inherit, 0) == 0 ||
        CreatePipe(&errRead, &errWrite, &inherit, 0) == 0) {
        return {-1, "", "no pipes: error " + std::to_string(GetLastError()) + "\n"};
    }
    // The child inherits only its own ends.
    for (HANDLE mine : {inWrite, outRead, errRead}) {
        SetHandleInformation(mine, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    // Under a busy Wine a start now and then fails for a moment: a few
    // tries, and the system's error where none succeeds.
    BOOL started = FALSE;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 3 && started == 0; ++attempt) {
        if (attempt > 0) {
            Sleep(200);
        }
        started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                 DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                                 &startup, &process);
        startError = started == 0 ? GetLastError() : 0;
    }
    for (HANDLE theirs : {inRead, outWrite, errWrite}) {
        CloseHandle(theirs);
    }
    ProcessResult result;
    if (started == 0) {
        for (HANDLE mine : {inWrite, outRead, errRead}) {
            CloseHandle(mine);
        }
        result.err = "the program did not start: error " + std::to_string(startError) + "\n";
        return result;
    }
    std::thread feeder([inWrite, &input] {
        std::size_t done = 0;
        while (done < input.size()) {
            DWORD put = 0;
            const auto chunk =
                static_cast<DWORD>(std::min<std::size_t>(input.size() - done, 65536));
            if (WriteFile(inWrite, input.data() + done, chunk, &put, nullptr) == 0) {
                break;
            }
            done += put;
        }
        CloseHandle(inWrite);
    });
    std::thread errors([errRead, &result] { readAll(errRead, result.err); });
    readAll(outRead, result.out);
    errors.join();
    feeder.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    for (HANDLE mine : {outRead, errRead, process.hProcess, process.hThread}) {
        CloseHandle(mine);
    }
    return result;
}

}  // namespace testsupport
