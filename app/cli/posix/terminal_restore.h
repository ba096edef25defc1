// The terminal settings that a program ended at once must put back: those
// in force before the key prompt turned echo off.
#pragma once

#include <termios.h>

namespace taviencrypt::cli {

// Remembers mode for fd until ForgetTerminalMode(); one at a time.
void RememberTerminalMode(int fd, const termios& mode);
void ForgetTerminalMode();

// Puts the remembered mode back; safe in a signal handler.
void RestoreTerminalMode() noexcept;

}  // namespace taviencrypt::cli
