# _ZD_ATHLON (later Windows release): Athlon.
set(MEMBER_NAME _ZD_ATHLON)
set(MEMBER_PLATFORM windows)
set(MEMBER_FILE_NAME _ZD_ATHLON.dll)
set(MEMBER_RELEASE later)
set(MEMBER_PROFILE sse2)
set(MEMBER_BIAS 1)
set(MEMBER_SCOPE none)
set(MEMBER_DAZ_PROBE 0)
set(MEMBER_STRING_EXPORT 1)
set(MEMBER_HELD_PRECISION 0)
# Whole-register loads and dependency-breaking zeroing: that tuning's partial-register loads (movlpd) and its
# unbroken conversions made each frame wait on the previous one.
set(MEMBER_TUNING -mtune=athlon-xp -mtune-ctrl=^sse_split_regs,sse_partial_reg_dependency,sse_partial_reg_converts_dependency,sse_partial_reg_fp_converts_dependency)
