// Feeds a member, loaded by path, a fixed set of cases read from a file, and writes every output buffer
// word and every state word after each block. A 32-bit and a 64-bit build of this program, given the
// same case file, must write the same bytes for members that compute the same bits.
//   member_dump --write-cases FILE        material for every path (written by one program, read by both)
//   member_dump --run MEMBER.so CASES OUT results of MEMBER on those cases
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "family_cases.h"

namespace {

constexpr int kCasesPerPath = 8;
constexpr int kBlocksPerCase = 6;
constexpr uint32_t kMagic = 0x44534331; // "DSC1"

// Fixed-width little-endian words only, so that both word sizes read the same file.
class Writer {
public:
    explicit Writer(const char* path) : out_(path, std::ios::binary) {
        if (!out_) throw std::runtime_error(std::string("cannot write ") + path);
    }
    void word(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
    void words(const void* p, std::size_t bytes) { out_.write(static_cast<const char*>(p), bytes); }
    void floats(const std::vector<float>& v) {
        word(static_cast<uint32_t>(v.size()));
        words(v.data(), v.size() * sizeof(float));
    }
    void finish() {
        out_.flush();
        if (!out_) throw std::runtime_error("write failed");
    }

private:
    std::ofstream out_;
};

class Reader {
public:
    explicit Reader(const char* path) : in_(path, std::ios::binary) {
        if (!in_) throw std::runtime_error(std::string("cannot read ") + path);
    }
    uint32_t word() {
        uint32_t v;
        words(&v, sizeof v);
        return v;
    }
    void words(void* p, std::size_t bytes) {
        in_.read(static_cast<char*>(p), bytes);
        if (!in_) throw std::runtime_error("case file is truncated");
    }
    std::vector<float> floats() {
        std::vector<float> v(word());
        words(v.data(), v.size() * sizeof(float));
        return v;
    }

private:
    std::ifstream in_;
};

void writeCases(const char* path) {
    Writer w(path);
    w.word(kMagic);
    const std::vector<family::Path> paths = family::allPaths();
    w.word(static_cast<uint32_t>(paths.size()));
    unsigned seed = 7000;
    for (const family::Path& p : paths) {
        w.word(p.stereoEntry);
        w.word(static_cast<uint32_t>(p.channels));
        w.word(p.int16);
        w.word(p.listen);
        family::CaseMaker maker(seed++);
        w.word(kCasesPerPath);
        for (int i = 0; i < kCasesPerPath; ++i) {
            const family::Case c = maker.makeCase(p, kBlocksPerCase);
            w.words(&c.params, sizeof c.params);
            w.floats(c.table);
            w.words(&c.state, sizeof c.state);
            w.word(static_cast<uint32_t>(c.blocks.size()));
            for (const family::Block& b : c.blocks) {
                w.word(b.interleaved);
                w.floats(b.ch[0]);
                w.floats(b.ch[1]);
            }
        }
    }
    w.finish();
}

void run(const char* memberPath, const char* casesPath, const char* outPath) {
    // Only the file is used; the row says how to call it (SSE2, bias, full scope).
    static const members::Row row{
        "member", "member", "member", members::kOwnPlatform, "", "sse2", 1, "ftz_daz", 1, 0, 0};
    const family::Member member(row, memberPath);
    Reader r(casesPath);
    Writer w(outPath);
    if (r.word() != kMagic) throw std::runtime_error("not a case file");
    const uint32_t pathCount = r.word();
    for (uint32_t pi = 0; pi < pathCount; ++pi) {
        family::Path p;
        p.stereoEntry = r.word() != 0;
        p.channels = static_cast<int>(r.word());
        p.int16 = r.word() != 0;
        p.listen = r.word() != 0;
        const uint32_t caseCount = r.word();
        for (uint32_t ci = 0; ci < caseCount; ++ci) {
            ProcessParams params;
            r.words(&params, sizeof params);
            const std::vector<float> table = r.floats();
            ProcessState state;
            r.words(&state, sizeof state);
            const uint32_t blockCount = r.word();
            for (uint32_t bi = 0; bi < blockCount; ++bi) {
                family::Block b;
                b.interleaved = r.word() != 0;
                b.ch[0] = r.floats();
                b.ch[1] = r.floats();
                const family::BlockResult res =
                    family::runBlock(member, p, b, params, state, table.data(), family::FloatEnv{});
                for (const auto& out : res.out) {
                    w.word(static_cast<uint32_t>(out.size()));
                    w.words(out.data(), out.size() * sizeof(uint32_t));
                }
                w.words(&res.state, sizeof res.state);
            }
        }
    }
    w.finish();
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::strcmp(argv[1], "--write-cases") == 0) {
            writeCases(argv[2]);
            return 0;
        }
        if (argc == 5 && std::strcmp(argv[1], "--run") == 0) {
            run(argv[2], argv[3], argv[4]);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "member_dump: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s --write-cases FILE | --run MEMBER.so CASES OUT\n", argv[0]);
    return 2;
}
