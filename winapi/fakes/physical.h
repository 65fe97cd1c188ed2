// The fake physical address space: RAM that AllocPhysMem hands out, and the register blocks of
// the display models, all in one shared memory object so that every VirtualCopy mapping of an
// address and the models' own view see the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace winapi::fakes {

constexpr uint32_t kPhysRamBase = 0xA0000000u;
constexpr uint32_t kPhysRamSize = 16u << 20;
constexpr uint32_t kRegisterBlockSize = 4096;
// The register blocks the fake space decodes.
constexpr uint32_t kLcdRegisters = 0x44000000u;
constexpr uint32_t kFrameControllerRegisters = 0x4D000000u;
constexpr uint32_t kWindowControllerRegisters = 0x4C800000u;
constexpr uint32_t kScalerRegisters = 0x4D800000u;

// The models' view of [address, address + size): null when the range is not all inside one
// register block or inside RAM.
uint8_t* PhysHost(uint32_t address, size_t size);
// A register word of a block, as volatile memory the program may write at any time.
volatile uint32_t* PhysRegister(uint32_t block, uint32_t offset);
// RAM for the models themselves (frame buffers, descriptors): not counted as the program's.
uint32_t PhysAllocInternal(uint32_t size, uint32_t alignment_mask);
void PhysFreeInternal(uint32_t address);
// Every allocation and register word cleared (mappings the program still holds stay).
void ResetPhysical();

}  // namespace winapi::fakes
