/*
 * bde_bench.cpp -- what a BitLocker unlock and a BitLocker volume cost:
 * the key stretching behind every password or recovery unlock (2^20
 * SHA-256 rounds), and bulk sector decryption and encryption by method,
 * both through the cipher alone and through the device layer.
 *
 *   cmake --build build --target bde_bench && build/bin/bde_bench
 */
#include "ntfs_bde_aesni.h"
#include "ntfs_internal.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(seed + i * 31);
    return v;
}

void BM_KeyStretch(benchmark::State &state)
{
    uint8_t initial[32], salt[16], key[32];
    std::memset(initial, 0x5A, sizeof initial);
    std::memset(salt, 0xA5, sizeof salt);
    for (auto _ : state) {
        ntfs_bde_stretch(initial, salt, key);
        benchmark::DoNotOptimize(key);
    }
    state.counters["sha256/s"] =
        benchmark::Counter(2.0 * (double)NTFS_BDE_STRETCH_ROUNDS * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KeyStretch)->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State &state)
{
    std::vector<uint8_t> data = pattern((size_t)state.range(0), 1);
    uint8_t digest[32];
    for (auto _ : state) {
        ntfs_bde_sha256(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(88)->Arg(1 << 20);

/* One MiB of sectors of one method, decrypted (arg encrypt = 0) or
 * encrypted, the way the device layer does it: one call per run of
 * sectors, through the AES instructions (arg hw = 1, where the processor
 * has them) or the tables. */
void BM_Sectors(benchmark::State &state)
{
    uint32_t method = (uint32_t)state.range(0);
    uint32_t sector_size = (uint32_t)state.range(1);
    int encrypt = (int)state.range(2);
    ntfs_bde_aes_hw_allow((int)state.range(3));
    if (state.range(3) && !ntfs_bde_aes_hw()) {
        state.SkipWithError("no AES instructions here");
        return;
    }
    std::vector<uint8_t> key = pattern(ntfs_bde_method_key_length(method), 7);
    ntfs_bde_cipher cipher;
    if (ntfs_bde_key_setup(&cipher, method, key.data(), (uint32_t)key.size()) != 0) {
        state.SkipWithError("key setup failed");
        return;
    }
    std::vector<uint8_t> buffer = pattern(1 << 20, 3);
    for (auto _ : state) {
        ntfs_bde_crypt_sectors(&cipher, encrypt, 1ull << 30, sector_size, buffer.data(), buffer.size());
        benchmark::ClobberMemory();
    }
    ntfs_bde_cipher_wipe(&cipher);
    ntfs_bde_aes_hw_allow(1);
    state.SetBytesProcessed(state.iterations() * (int64_t)buffer.size());
}

void sector_args(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"method", "sector", "encrypt", "hw"});
    for (int64_t hw : {1, 0}) {
        for (int64_t method = NTFS_BDE_AES128_DIFFUSER; method <= NTFS_BDE_XTS256; method++)
            for (int64_t sector : {512, 4096})
                b->Args({method, sector, 0, hw});
        for (int64_t method = NTFS_BDE_AES128_DIFFUSER; method <= NTFS_BDE_XTS256; method++)
            b->Args({method, 4096, 1, hw});
    }
}
BENCHMARK(BM_Sectors)->Apply(sector_args);

/* Reads through the device layer over an in-memory partition: the cost the
 * engine sees, class lookups and device calls included. */
struct MemRaw {
    std::vector<uint8_t> bytes;
};

int mem_read(void *ctx, uint64_t offset, void *buffer, uint64_t length)
{
    std::memcpy(buffer, static_cast<MemRaw *>(ctx)->bytes.data() + offset, length);
    return 0;
}

void BM_LayerRead(benchmark::State &state)
{
    uint32_t method = (uint32_t)state.range(0);
    const uint64_t size = 16 << 20;
    MemRaw raw{pattern(size, 5)};
    ntfs_bde bde;
    std::memset(&bde, 0, sizeof bde);
    bde.raw.read = mem_read;
    bde.raw.context = &raw;
    bde.raw.size = size;
    bde.sector_size = 512;
    bde.meta.header_offset = 8 << 20;
    bde.meta.header_size = 8192;
    bde.meta.block_offsets[0] = 4 << 20;
    bde.meta.block_offsets[1] = 10 << 20;
    bde.meta.block_offsets[2] = 14 << 20;
    std::vector<uint8_t> key = pattern(ntfs_bde_method_key_length(method), 9);
    if (ntfs_bde_key_setup(&bde.cipher, method, key.data(), (uint32_t)key.size()) != 0) {
        state.SkipWithError("key setup failed");
        return;
    }
    bde.unlocked = 1;
    ntfs_device dev;
    if (ntfs_bde_device(&bde, 0, &dev) != 0) {
        state.SkipWithError("no device");
        return;
    }
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        if (dev.read(dev.context, 1 << 20, buffer.data(), buffer.size()) != 0)
            state.SkipWithError("read failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)buffer.size());
    ntfs_bde_cipher_wipe(&bde.cipher);
    ntfs_bde_wipe(bde.transfer, bde.transfer_size);
    std::free(bde.transfer);
}
BENCHMARK(BM_LayerRead)->ArgName("method")->DenseRange(NTFS_BDE_AES128_DIFFUSER, NTFS_BDE_XTS256);

} // namespace

BENCHMARK_MAIN();
