#!/usr/bin/env bash
# Exits 0 when this machine runs 32-bit x86 Linux programs, which 32-bit Wine
# (wine32) is made of; 1, with the reason, when its kernel refuses them (a
# kernel without IA-32 emulation, or with it turned off). Tries a program of a
# few bytes, assembled and linked here with the machine's binutils.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' '.globl _start' '_start:' 'movl $1, %eax' 'xorl %ebx, %ebx' 'int $0x80' >"$work/exit.s"
if ! as --32 -o "$work/exit.o" "$work/exit.s" 2>"$work/err" ||
    ! ld -m elf_i386 -o "$work/exit" "$work/exit.o" 2>>"$work/err"; then
    echo "cannot make a 32-bit test program: $(cat "$work/err")" >&2
    exit 1
fi
if ! "$work/exit" 2>"$work/err"; then
    echo "this machine's kernel does not run 32-bit x86 programs ($(sed 's/.*: //' "$work/err"))" >&2
    exit 1
fi
