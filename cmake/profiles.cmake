# The one table from an instruction profile to compiler flags. DSConfig.h refuses a build whose
# predefined macros contradict the profile it is told.
set(ZD_PROFILE_FLAGS_sse2 -msse2 -mfpmath=sse)
set(ZD_PROFILE_FLAGS_x87_sse -march=pentium3 -mfpmath=sse)
set(ZD_PROFILE_FLAGS_x87 -march=pentium -mno-sse -mfpmath=387)
set(ZD_PROFILE_CODE_sse2 1)
set(ZD_PROFILE_CODE_x87_sse 2)
set(ZD_PROFILE_CODE_x87 3)
set(ZD_SCOPE_CODE_none 0)
set(ZD_SCOPE_CODE_ftz 1)
set(ZD_SCOPE_CODE_ftz_daz 2)
# Exactness: no contraction into fused operations, never fast-math.
set(ZD_COMMON_FLAGS -O2 -ffp-contract=off -fno-exceptions -fno-rtti -fvisibility=hidden -Wall -Wextra)
# Linux hosts may call with the stack aligned to 4 bytes only (older code, hand-written assembly, JITs):
# assume no more on entry, so that the functions that spill SSE values to aligned slots realign first.
set(ZD_LINUX_FLAGS -mincoming-stack-boundary=2)
