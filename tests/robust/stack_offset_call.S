/* Calls a function of the engine's nine-argument signature with esp at a chosen offset from a 16-byte
 * boundary at the call instruction, as a host built for 4-byte stack alignment would. Plain i386 cdecl;
 * keeps every register the ABI says a callee keeps. */
        .text

/* void robust_call_with_stack_offset(void* function, const uint32_t* arguments, uint32_t offset)
 * At the call instruction esp is 16n - offset; offset 0 is the aligned call of the i386 psABI. */
        .globl  robust_call_with_stack_offset
        .type   robust_call_with_stack_offset, @function
robust_call_with_stack_offset:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %esi
        movl    8(%ebp), %eax
        movl    12(%ebp), %esi
        movl    16(%ebp), %ecx
        andl    $-16, %esp
        subl    %ecx, %esp
        subl    $48, %esp
        movl    $8, %ecx
1:      movl    (%esi,%ecx,4), %edx
        movl    %edx, (%esp,%ecx,4)
        decl    %ecx
        jns     1b
        call    *%eax
        leal    -4(%ebp), %esp
        popl    %esi
        popl    %ebp
        ret
        .size   robust_call_with_stack_offset, .-robust_call_with_stack_offset

/* void robust_record_call_site(uint32_t* where, ...): stores the esp its caller had at the call
 * instruction, so that a test can see the offset the trampoline really made. */
        .globl  robust_record_call_site
        .type   robust_record_call_site, @function
robust_record_call_site:
        movl    4(%esp), %edx
        leal    4(%esp), %eax
        movl    %eax, (%edx)
        ret
        .size   robust_record_call_site, .-robust_record_call_site

        .section .note.GNU-stack,"",@progbits
