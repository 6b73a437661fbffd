# _ZD_LINUX_B (Linux): SSE2 processors, scheduled for the K8.
set(MEMBER_NAME _ZD_LINUX_B)
set(MEMBER_PLATFORM linux)
set(MEMBER_FILE_NAME _ZD_LINUX_B.so)
set(MEMBER_RELEASE linux)
set(MEMBER_PROFILE sse2)
set(MEMBER_BIAS 1)
set(MEMBER_SCOPE ftz_daz)
set(MEMBER_DAZ_PROBE 1)
set(MEMBER_STRING_EXPORT 0)
set(MEMBER_HELD_PRECISION 0)
# Whole-register loads and dependency-breaking zeroing: that tuning's partial-register loads (movlpd) and its
# unbroken conversions made each frame wait on the previous one.
set(MEMBER_TUNING -mtune=k8 -mtune-ctrl=^sse_split_regs,sse_partial_reg_dependency,sse_partial_reg_converts_dependency,sse_partial_reg_fp_converts_dependency)
