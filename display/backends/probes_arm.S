@ The identification probes: leaf functions that return in r0. They return with "mov pc, lr",
@ so that cores without BX run them too.
        .arch armv5te
        .arm
        .text

@ The main identification register, readable only in system mode; 0 elsewhere.
        .global ReadMainId
        .type ReadMainId, %function
ReadMainId:
        mrs     r0, cpsr
        and     r0, r0, #15
        cmp     r0, #15
        movne   r0, #0
        movne   pc, lr
        mrc     p15, 0, r0, c0, c0, 0
        mov     pc, lr
        .size ReadMainId, . - ReadMainId

@ 1 when the saturating add doubles 2 four times into 32; faults without it.
        .global ProbeDspExtension
        .type ProbeDspExtension, %function
ProbeDspExtension:
        mov     r0, #2
        qadd    r0, r0, r0
        qadd    r0, r0, r0
        qadd    r0, r0, r0
        qadd    r0, r0, r0
        cmp     r0, #32
        moveq   r0, #1
        movne   r0, #0
        mov     pc, lr
        .size ProbeDspExtension, . - ProbeDspExtension

@ 2 when coprocessor 0 register 0 keeps 64 bits, 1 when it keeps the low word (a 40-bit
@ accumulator drops the upper half's top bits), 0 otherwise; faults without coprocessor 0.
        .global ProbeCoprocessor0
        .type ProbeCoprocessor0, %function
ProbeCoprocessor0:
        mov     r1, #0x1000000
        mov     r2, #0x1000000
        mcrr    p0, 0, r1, r2, c0
        mov     r1, #0
        mov     r2, #0
        mrrc    p0, 0, r1, r2, c0
        cmp     r2, #0x1000000
        moveq   r0, #2
        moveq   pc, lr
        cmp     r1, #0x1000000
        moveq   r0, #1
        movne   r0, #0
        mov     pc, lr
        .size ProbeCoprocessor0, . - ProbeCoprocessor0

        .section .note.GNU-stack, "", %progbits
