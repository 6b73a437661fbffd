// The denormals-are-zero decision on synthetic FXSAVE images, through the engine's own header compiled with
// a probing member's settings, and the probe object against this processor's real image.
// Only reads images; never loads MXCSR with a bit the processor may lack.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cstring>

#include "DSFloatMode.h"
#include "fpu_control.h"

namespace {

// The FXSAVE area is 512 bytes and must be 16-byte aligned. The setters return the object itself,
// so a row can chain them on a temporary, which is then copied into the table.
struct Image {
    alignas(16) unsigned char bytes[512];
    explicit Image(unsigned char fill) { std::memset(bytes, fill, sizeof bytes); }
    Image& mask(uint32_t m) {
        // Writes the low byte first, whatever the host's byte order: 0x4000 puts 0x40 in byte 29
        // and zero in bytes 28, 30 and 31. The rest of the image keeps its fill.
        for (int i = 0; i < 4; ++i)
            bytes[28 + i] = static_cast<unsigned char>(m >> (8 * i));
        return *this;
    }
    Image& mxcsr(uint32_t m) {
        // MXCSR sits directly before the mask; 0x1FC0 puts 0xC0, which includes bit 6, in byte 24,
        // so reading the wrong word would give a false yes.
        for (int i = 0; i < 4; ++i)
            bytes[24 + i] = static_cast<unsigned char>(m >> (8 * i));
        return *this;
    }
};

} // namespace

TEST_CASE("DAZ is supported exactly when MXCSR_MASK, the little-endian word at byte 28, has bit 6") {
    struct Row {
        const char* what;
        Image image;
        bool supported;
    };
    // A nonzero mask is not enough: 0xFFBF stores 0xBF in byte 28, and 0xBF & 0x40 is 0.
    const Row rows[] = {
        {"mask 0 (a processor older than the field)", Image(0).mask(0), false},
        {"mask 0, every other byte 0xFF", Image(0xFF).mask(0), false},
        {"mask 0xFFBF: every low bit but 6", Image(0).mask(0xFFBF), false},
        {"mask 0xFFFFFFBF, rest of the image 0xFF", Image(0xFF).mask(0xFFFFFFBF), false},
        {"bit 6 in MXCSR itself (byte 24), mask 0", Image(0).mxcsr(0x1FC0).mask(0), false},
        {"0x40 in byte 29 (bit 14), not bit 6", Image(0).mask(0x4000), false},
        {"0x40 in byte 31 (bit 30), not bit 6", Image(0).mask(0x40000000), false},
        {"mask 0x40 alone", Image(0).mask(0x40), true},
        {"mask 0xFFFF, the usual value", Image(0).mask(0xFFFF), true},
        {"mask 0x2FFFF, with the bit above 15", Image(0).mask(0x2FFFF), true},
        {"mask 0x40, every other byte 0xFF", Image(0xFF).mask(0x40), true},
        {"mask 0xFFFFFFFF", Image(0xA5).mask(0xFFFFFFFF), true},
    };
    for (const Row& r : rows) {
        INFO(std::string(r.what));
        CHECK(ds::dazSupportedByImage(r.image.bytes) == r.supported);
    }
}

TEST_CASE("the probe agrees with this processor's own FXSAVE image") {
    const ds::DAZChecker probe;
    INFO("MXCSR_MASK " << mxcsrMask(fxsave()));
    // Compares two answers instead of expecting true, so the test also holds on a processor
    // without DAZ.
    CHECK(probe.supported() == processorHasDaz());
}
