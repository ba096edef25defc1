#!/usr/bin/env bash
# Holds 32-bit Windows programs and DLLs to what the README promises: they run
# on any i686, so no instruction of SSE or later (nor MMX) is in their code.
# Disassembles each (objdump -d) and refuses one that names an xmm, ymm, zmm
# or mm register or uses one of the SSE instructions that name none. The
# emulated test machine has SSE2, so its runs cannot see one slip in.
#   check-no-sse.sh FILE...
#   OBJDUMP=PROGRAM  the objdump to use (default i686-w64-mingw32-objdump)
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
command -v "$objdump" >/dev/null || { echo "$objdump is missing (binutils-mingw-w64)" >&2; exit 1; }
# Registers as AT&T syntax writes them; then the instructions without one:
# MXCSR, the fences, non-temporal stores and prefetches, cache-line flushes.
pattern='%(x|y|z)?mm[0-9]|[[:space:]](ldmxcsr|stmxcsr|sfence|lfence|mfence|movnti|maskmovq|prefetch(nta|t0|t1|t2|w)?|clflush(opt)?|fxsave|fxrstor|emms)[[:space:]]'
# Two exceptions, function by function: one that asks whether the processor
# has SSE and keeps to x87 otherwise (the MinGW runtime's fenv functions,
# before they touch MXCSR: through __mingw_has_sse, or cpuid's bit 25 tested
# in place); and the exception tables the linker places in .text, data that
# disassembles as anything.
found() {
    awk -v pattern="$pattern" '
        function flush(   i) {
            if (fn != "" && n > 0 && !guarded && fn != "<.gcc_except_table>:")
                for (i = 1; i <= n; i++) print fn " " hits[i]
            n = 0; guarded = 0; cpuid = 0
        }
        /^[0-9a-f]+ <.*>:$/ { flush(); fn = $2; next }
        /call.*<_*_mingw_has_sse>/ { guarded = 1 }
        /[[:space:]]cpuid/ { cpuid = 1 }
        cpuid && /[[:space:]]and[[:space:]]+\$0x2000000,%edx/ { guarded = 1 }
        $0 ~ pattern { hits[++n] = $0 }
        END { flush() }'
}
bad=0
for file in "$@"; do
    if ! code=$("$objdump" -d --no-show-raw-insn "$file" 2>&1); then
        echo "$file: not disassembled by $objdump: $code" >&2
        bad=1
        continue
    fi
    uses=$(found <<<"$code")
    if [ -n "$uses" ]; then
        echo "$file uses SSE, which the 32-bit build must not: $(wc -l <<<"$uses") instructions, the first:" >&2
        head -n 5 <<<"$uses" | sed 's/^/  /' >&2
        bad=1
    else
        echo "ok: $file uses no SSE instruction nor register"
    fi
done
exit "$bad"
