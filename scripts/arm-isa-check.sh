#!/usr/bin/env bash
# Checks that ARM object code holds no instruction newer than ARMv4T (the ARM7TDMI of the
# board): no BLX, CLZ, LDRD/STRD, PLD, saturating or DSP multiplies (v5TE), nothing of v6
# or v7, no VFP/NEON and no Thumb-2. BX and the v4 long multiplies are fine.
#
# One exception, by name: musl's atomics for ARMv6 and ARMv7 (__a_cas_v6, __a_cas_v7,
# __a_barrier_v7), which hold LDREX/STREX and barriers. musl picks its atomic operations at
# run time by the CPU it finds; on an ARMv4T it takes the kernel's helpers and never runs them.
#
#   scripts/arm-isa-check.sh OBJDUMP FILE...      (objects, archives or executables; for a
#                                                  flat binary, the ELF it was made from)
#
# Exit status: 0 clean, 1 newer instructions found (listed on standard output),
# 2 bad use or nothing to check (no file, objdump failed, no instruction disassembled).
set -uo pipefail

prog=arm-isa-check
if [ $# -lt 2 ]; then
  echo "usage: $prog OBJDUMP FILE..." >&2
  exit 2
fi
objdump=$1
shift

status=0
for file in "$@"; do
  if [ ! -f "$file" ]; then
    echo "$prog: no such file: $file" >&2
    exit 2
  fi
  # A flat binary has no symbols to tell code from the data between functions: its code is
  # the static ELF's it was made from (tools/elf2bflt's input), which is the file to check.
  if [ "$(head -c 4 "$file")" = bFLT ]; then
    echo "$prog: $file is a uClinux flat binary: check the static ELF it was made from" \
      "(vemo for vemo.bflt)" >&2
    exit 2
  fi
  if ! listing=$("$objdump" -d "$file" 2>&1); then
    echo "$prog: $objdump cannot disassemble $file:" >&2
    echo "$listing" >&2
    exit 2
  fi
  # objdump lines: "addr:<TAB>encoding<TAB>mnemonic<TAB>operands". ARM instructions show one
  # 8-digit word, Thumb ones one or two 4-digit halfwords.
  printf '%s\n' "$listing" | awk -v file="$file" '
    BEGIN {
      cond = "(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?"
      sz = "(\\.w|\\.n)?"
      n = 0
      newer[n++] = "^blx"                                   # v5T
      newer[n++] = "^clz"                                   # v5T
      newer[n++] = "^bkpt"                                  # v5T
      newer[n++] = "^(cdp|ldc|stc|mcr|mrc)2"                # v5T
      newer[n++] = "^(ldr|str)" cond "d$"                   # v5TE, divided syntax
      newer[n++] = "^(ldr|str)d" cond sz "$"                # v5TE
      newer[n++] = "^(ldr|str)ex"                           # v6
      newer[n++] = "^clrex"                                 # v6K
      newer[n++] = "^pl[di]"                                # v5TE, v7
      newer[n++] = "^(mcrr|mrrc)"                           # v5TE
      newer[n++] = "^qd?(add|sub)" cond "$"                 # v5TE
      newer[n++] = "^smul(bb|bt|tb|tt|wb|wt)"               # v5TE
      newer[n++] = "^smla(bb|bt|tb|tt|wb|wt)"               # v5TE
      newer[n++] = "^smlal(bb|bt|tb|tt)"                    # v5TE
      newer[n++] = "^sm(uad|usd|lad|lsd|lald|lsld|mul|mla|mls)" # v6
      newer[n++] = "^umaal"                                 # v6
      newer[n++] = "^(s|q|sh|u|uq|uh)(add|sub)(8|16)"       # v6 SIMD
      newer[n++] = "^(s|q|sh|u|uq|uh)(asx|sax|addsubx|subaddx)" # v6 SIMD
      newer[n++] = "^(usada?8|sel|pkh(bt|tb))"              # v6
      newer[n++] = "^[su]sat"                               # v6
      newer[n++] = "^(rev|rev16|revsh|rbit)"                # v6, v6T2
      newer[n++] = "^[su]xt"                                # v6
      newer[n++] = "^(setend|cps|srs|rfe)"                  # v6
      newer[n++] = "^(mov[wt]|bf[ci]|[su]bfx|mls|[su]div)"  # v6T2, v7
      newer[n++] = "^(dmb|dsb|isb|wfi|wfe|sev|yield|dbg|smc)" # v6K, v7
      newer[n++] = "^(ldrs?ht|ldrsbt|strht)"                # v6T2
      newer[n++] = "^(cbn?z|it[te]*$)"                      # Thumb-2
      newer[n++] = "^v[a-z]"                                # VFP, NEON: no FPU on the board
      exempt["<__a_cas_v6>:"] = 1
      exempt["<__a_cas_v7>:"] = 1
      exempt["<__a_barrier_v7>:"] = 1
      insns = 0
      bad = 0
      func = "?"
    }
    /^[0-9a-f]+ <.*>:$/ { func = $2; next }
    {
      nf = split($0, f, "\t")
      if (nf < 3 || f[1] !~ /^ *[0-9a-f]+:$/) next
      enc = f[2]; sub(/ +$/, "", enc)
      mn = f[3]; sub(/ +$/, "", mn)
      if (mn ~ /^\./ || mn == "") next                      # data: .word, .short, .byte
      insns++
      why = ""
      for (i = 0; i < n; i++) if (mn ~ newer[i]) { why = mn; break }
      if (why == "" && enc ~ /^[0-9a-f][0-9a-f][0-9a-f][0-9a-f] [0-9a-f][0-9a-f][0-9a-f][0-9a-f]$/ && mn != "bl") why = "Thumb-2 " mn
      if (why == "" && enc ~ /^[0-9a-f]320f0/) why = "v6K hint " mn
      if (why != "" && !(func in exempt)) {
        addr = f[1]; sub(/^ */, "", addr)
        printf "%s: %s %s %s\t%s %s\n", file, func, addr, enc, mn, (nf > 3 ? f[4] : "")
        bad++
      }
    }
    END {
      if (insns == 0) { printf "arm-isa-check: no instruction found in %s\n", file > "/dev/stderr"; exit 2 }
      if (bad > 0) exit 1
      exit 0
    }'
  rc=$?
  if [ $rc -eq 2 ]; then
    exit 2
  fi
  if [ $rc -ne 0 ]; then
    status=1
  fi
done
if [ $status -ne 0 ]; then
  echo "$prog: instructions newer than ARMv4T found" >&2
fi
exit $status
