@ Calls a generated routine with known values in the registers it must preserve, and records
@ what they hold when it returns.
@   uint32_t armrun_call(uint32_t routine, const uint32_t args[5]);
@ Afterwards armrun_after[0..7] hold r4-r11 and armrun_after[8] sp as the routine left them,
@ armrun_sp_before the stack pointer it was called with.
        .arm
        .syntax unified
        .text
        .global armrun_call
        .type armrun_call, %function
armrun_call:
        push    {r4-r11, lr}
        sub     sp, sp, #12             @ keeps the call 8-byte aligned
        ldr     r2, [r1, #16]
        str     r2, [sp]                @ fifth argument, first word above sp
        mov     ip, r0
        ldr     r0, =armrun_sp_before
        str     sp, [r0]
        ldm     r1, {r0-r3}
        ldr     r4, =0x4A4A0004
        ldr     r5, =0x5A5A0005
        ldr     r6, =0x6A6A0006
        ldr     r7, =0x7A7A0007
        ldr     r8, =0x8A8A0008
        ldr     r9, =0x9A9A0009
        ldr     r10, =0xAAAA000A
        ldr     r11, =0xBABA000B
        blx     ip
        ldr     ip, =armrun_after
        stm     ip, {r4-r11}
        str     sp, [ip, #32]
        ldr     sp, =armrun_sp_before
        ldr     sp, [sp]
        add     sp, sp, #12
        pop     {r4-r11, pc}
        .ltorg

        .bss
        .align 2
        .global armrun_after
        .global armrun_sp_before
armrun_after:
        .space 36
armrun_sp_before:
        .space 4
        .section .note.GNU-stack,"",%progbits
