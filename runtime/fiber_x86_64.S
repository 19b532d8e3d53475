// Fiber switching for the System V x86-64 calling convention: a jump buffer
// holds rbx, rbp, r12-r15, the stack pointer after the call and the return
// address (offsets 0-56), nothing else, so a switch is a handful of moves.

    .text

// int rt_setjmp(rt::JmpBuf* buf)
    .globl rt_setjmp
    .type rt_setjmp, @function
    .p2align 4
rt_setjmp:
    .cfi_startproc
    endbr64
    movq %rbx, 0(%rdi)
    movq %rbp, 8(%rdi)
    movq %r12, 16(%rdi)
    movq %r13, 24(%rdi)
    movq %r14, 32(%rdi)
    movq %r15, 40(%rdi)
    leaq 8(%rsp), %rdx      // the stack pointer once this call has returned
    movq %rdx, 48(%rdi)
    movq (%rsp), %rdx       // the return address
    movq %rdx, 56(%rdi)
    xorl %eax, %eax
    ret
    .cfi_endproc
    .size rt_setjmp, .-rt_setjmp

// void rt_longjmp(rt::JmpBuf* buf, int value): rt_setjmp returns value, or 1
// when value is 0.
    .globl rt_longjmp
    .type rt_longjmp, @function
    .p2align 4
rt_longjmp:
    .cfi_startproc
    endbr64
    movl %esi, %eax
    testl %eax, %eax
    jnz 1f
    movl $1, %eax
1:
    movq 0(%rdi), %rbx
    movq 8(%rdi), %rbp
    movq 16(%rdi), %r12
    movq 24(%rdi), %r13
    movq 32(%rdi), %r14
    movq 40(%rdi), %r15
    movq 48(%rdi), %rsp
    jmpq *56(%rdi)
    .cfi_endproc
    .size rt_longjmp, .-rt_longjmp

// The first code of a fresh fiber: the jump buffer carries the fiber record
// in r12 and the entry function in r13. The entry never returns; if it did,
// the trap stops the program here. Unwinders stop at this frame.
    .globl qxFiberTrampoline
    .type qxFiberTrampoline, @function
    .p2align 4
qxFiberTrampoline:
    .cfi_startproc
    .cfi_undefined rip
    xorl %ebp, %ebp
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size qxFiberTrampoline, .-qxFiberTrampoline

    .section .note.GNU-stack,"",@progbits
