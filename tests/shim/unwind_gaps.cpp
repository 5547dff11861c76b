// Where the unwind tables a reporting handler walks are wrong, mended for
// this process before any handler needs them.
//
// qemu-loongarch64 (sid's 11.1) maps a vDSO of its own whose call frame
// information for the signal trampoline takes the frame's CFA from $tp (r2)
// instead of $sp (r3): libgcc's unwinder, following it out of a signal
// handler, reads the thread's data as the interrupted registers and faults.
// Where the vDSO has no entry for the trampoline, the unwinder reads the
// kernel's signal frame itself, which qemu lays out as the kernel does. So
// an entry of that kind is given an empty address range here, and the
// unwinder passes through the signal frame as it does on hardware.
//
// The unwinder cannot get out of glibc's abort on 32-bit Arm (2.36: it has
// no .ARM.exidx entry, on hardware as under qemu) or on mips64el (2.36, as
// seen under qemu: the stack stops at it); so there the shim stands in for
// abort: it raises SIGABRT itself, from a frame the unwinder can leave, and
// hands over to the C runtime's abort if the signal returns, only while the
// reporting handlers are installed. And 32-bit Arm's unwinder reads each
// function's .ARM.exidx entry, of which Debian's libcrypto has none
// (bookworm's): a stack stops at its first frame. There the shim's
// functions the library calls (the played allocator, abort) note the return
// address into their caller, and the report goes on to that frame where it
// stops at them.

#include "shim_state.h"

#if defined(__arm__) || defined(__mips__)
#include <dlfcn.h>
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#endif

#if defined(__loongarch__)
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#endif

namespace shim {

#if defined(__loongarch__)
namespace {

constexpr unsigned char dw_cfa_def_cfa = 0x0c;
constexpr std::uint64_t thread_pointer_column = 2;  // $tp; $sp is 3
constexpr unsigned char pcrel_sdata4 = 0x1b;
constexpr unsigned char udata4 = 0x03;
constexpr unsigned char datarel_sdata4 = 0x3b;

std::uint64_t uleb128(const unsigned char*& p)
{
    std::uint64_t value = 0;
    unsigned shift = 0;
    unsigned char byte = 0;
    do {
        byte = *p++;
        if (shift < 64) {
            value |= static_cast<std::uint64_t>(byte & 0x7fU) << shift;
        }
        shift += 7;
    } while ((byte & 0x80U) != 0);
    return value;
}

std::int32_t read_s32(const unsigned char* p)
{
    std::int32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether a CIE is a signal frame's ("S") whose FDEs give 4-byte addresses
// and whose first rule takes the CFA from the thread pointer.
bool takes_cfa_from_thread_pointer(const unsigned char* cie)
{
    const unsigned char* p = cie + 8;  // past its length and its CIE id
    const unsigned version = *p++;
    const std::string_view augmentation(reinterpret_cast<const char*>(p));
    p += augmentation.size() + 1;
    if (!augmentation.starts_with("zR") || augmentation.find('S') == std::string_view::npos ||
        augmentation.find_first_of("PL") != std::string_view::npos) {
        return false;
    }
    uleb128(p);  // the code alignment
    uleb128(p);  // the data alignment (signed; only skipped)
    if (version == 1) {
        ++p;  // the return address column
    } else {
        uleb128(p);
    }
    const std::uint64_t data_length = uleb128(p);
    const unsigned char fde_encoding = *p;
    p += data_length;
    if (fde_encoding != pcrel_sdata4 || *p++ != dw_cfa_def_cfa) {
        return false;
    }
    return uleb128(p) == thread_pointer_column;
}

// Empties the address range of each FDE of such a CIE in the vDSO's
// .eh_frame, found through its PT_GNU_EH_FRAME table.
void mend_vdso_signal_frame_entries()
{
    const auto vdso = getauxval(AT_SYSINFO_EHDR);
    if (vdso == 0) {
        return;
    }
    const auto* ehdr = reinterpret_cast<const ElfW(Ehdr)*>(vdso);
    const auto* phdr = reinterpret_cast<const ElfW(Phdr)*>(vdso + ehdr->e_phoff);
    std::uintptr_t bias = 0;
    const ElfW(Phdr)* frame_table = nullptr;
    for (int i = 0; i < ehdr->e_phnum; ++i) {
        if (phdr[i].p_type == PT_LOAD && phdr[i].p_offset == 0) {
            bias = vdso - phdr[i].p_vaddr;
        } else if (phdr[i].p_type == PT_GNU_EH_FRAME) {
            frame_table = &phdr[i];
        }
    }
    if (frame_table == nullptr) {
        return;
    }
    const auto* hdr = reinterpret_cast<const unsigned char*>(bias + frame_table->p_vaddr);
    // version 1, then the encodings of the .eh_frame pointer, the count and the table
    if (hdr[0] != 1 || hdr[1] != pcrel_sdata4 || hdr[2] != udata4 || hdr[3] != datarel_sdata4) {
        return;
    }
    std::uint32_t count = 0;
    std::memcpy(&count, hdr + 8, sizeof count);
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (std::uint32_t i = 0; i < count; ++i) {
        // (initial location, FDE), each relative to the table's start
        const unsigned char* fde = hdr + read_s32(hdr + 12 + 8 * i + 4);
        const unsigned char* cie = fde + 4 - read_s32(fde + 4);
        if (!takes_cfa_from_thread_pointer(cie)) {
            continue;
        }
        // length, CIE pointer, initial location: the range follows.
        auto* range = const_cast<unsigned char*>(fde + 12);
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(range) & ~(page - 1);
        void* at = reinterpret_cast<void*>(first);
        const std::size_t span = reinterpret_cast<std::uintptr_t>(range) + 4 - first;
        if (mprotect(at, span, PROT_READ | PROT_WRITE | PROT_EXEC) == 0) {
            std::memset(range, 0, 4);
            mprotect(at, span, PROT_READ | PROT_EXEC);
        }
    }
}

}  // namespace
#endif

void mend_unwind_tables()
{
#if defined(__loongarch__)
    mend_vdso_signal_frame_entries();
#endif
}

void note_library_call(const void* return_address)
{
#if defined(__arm__)
    Dl_info caller{};
    if (dladdr(return_address, &caller) != 0 && caller.dli_fbase != state.shim_base) {
        state.library_return = reinterpret_cast<std::uintptr_t>(return_address);
    }
#else
    (void)return_address;
#endif
}

}  // namespace shim

#if defined(__arm__) || defined(__mips__)
extern "C" __attribute__((visibility("default"))) void abort() noexcept
{
    using namespace shim;
    note_library_call(__builtin_return_address(0));
    if (state.reporting) {
        sigset_t abort_signal;
        sigemptyset(&abort_signal);
        sigaddset(&abort_signal, SIGABRT);
        pthread_sigmask(SIG_UNBLOCK, &abort_signal, nullptr);
        std::raise(SIGABRT);
    }
    reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "abort"))();
    std::_Exit(134);  // not reached: the C runtime's abort ends the process
}
#endif
