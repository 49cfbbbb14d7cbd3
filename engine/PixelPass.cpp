#include "engine/PixelPass.h"

#include "engine/CameraEngine.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define OMBRELIX_HAVE_AVX2_PASS 1
#endif

uint32_t FilterMultiplier(int32_t weight) {
    const uint64_t scaled = uint64_t(weight) << FilterShift;
    return uint32_t((scaled + FilterDivisor - 1) / FilterDivisor);
}

int32_t LimitSetting(int32_t value, int32_t maximum) {
    return std::clamp(value, int32_t(0), maximum);
}

int32_t MarginThreshold(const CCameraSettings& settings) {
    return LimitSetting(settings.m_nMarginLevel, MaxMarginLevel) * 255 / 100;
}

namespace {

constexpr int Blue = 0;
constexpr int Green = 1;
constexpr int Red = 2;
constexpr int ComponentCount = 3;
constexpr uint32_t MaxComponentSum = 3 * 255;
constexpr uint32_t Mask5 = 31;
constexpr int BytesPer24 = 3;
constexpr int BytesPer16 = 2;

// Everything one pass needs, derived once from the settings: the filtered value of every
// possible component, the grey level of every possible component sum, the threshold.
struct CFilterTables {
    bool bBlackWhite = false;
    int32_t nThreshold = 0;
    uint32_t aMultiplier[ComponentCount] = {};
    uint16_t aColour[ComponentCount][256] = {};
    uint8_t aGrey[MaxComponentSum + 1] = {};

    CFilterTables(const CCameraSettings& settings, int bytesPerPixel) {
        bBlackWhite = settings.m_bBlackWhite == 1;
        nThreshold = MarginThreshold(settings);
        const int32_t intensity = LimitSetting(settings.m_nIntensityPercent, MaxFilterPercent);
        const int32_t percent[ComponentCount] = {
            LimitSetting(settings.m_nBluePercent, MaxFilterPercent),
            LimitSetting(settings.m_nGreenPercent, MaxFilterPercent),
            LimitSetting(settings.m_nRedPercent, MaxFilterPercent)};
        for (int c = 0; c < ComponentCount; ++c) {
            const int32_t weight = intensity * percent[c];
            aMultiplier[c] = FilterMultiplier(weight);
            for (int32_t v = 0; v < 256; ++v) {
                aColour[c][v] = uint16_t(v * weight / FilterDivisor);
            }
        }
        for (uint32_t sum = 0; sum <= MaxComponentSum; ++sum) {
            aGrey[sum] = uint8_t(sum / uint32_t(bytesPerPixel) * uint32_t(intensity) / 100);
        }
    }
};

struct CRgb {
    int32_t b, g, r;
};

inline CRgb Read24(const uint8_t* p) {
    return {p[0], p[1], p[2]};
}

inline CRgb Read16(const uint8_t* p) {
    const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    return {int32_t(word & Mask5), int32_t(word >> 5 & Mask5), int32_t(word >> 10 & Mask5)};
}

inline void Write24(uint8_t* p, const CRgb& c) {
    p[0] = uint8_t(c.b);
    p[1] = uint8_t(c.g);
    p[2] = uint8_t(c.r);
}

inline void Write16(uint8_t* p, const CRgb& c) {
    const uint32_t word =
        (uint32_t(c.r) & Mask5) << 10 | (uint32_t(c.g) & Mask5) << 5 | (uint32_t(c.b) & Mask5);
    p[0] = uint8_t(word);
    p[1] = uint8_t(word >> 8);
}

template <int N> inline CRgb Read(const uint8_t* p) {
    if constexpr (N == BytesPer24) {
        return Read24(p);
    } else {
        return Read16(p);
    }
}

template <int N> inline void Write(uint8_t* p, const CRgb& c) {
    if constexpr (N == BytesPer24) {
        Write24(p, c);
    } else {
        Write16(p, c);
    }
}

inline CRgb FilterColour(const CFilterTables& t, const CRgb& c) {
    return {t.aColour[Blue][c.b], t.aColour[Green][c.g], t.aColour[Red][c.r]};
}

inline int32_t FilterGrey(const CFilterTables& t, const CRgb& c) {
    return t.aGrey[c.b + c.g + c.r];
}

inline bool IsChanged(const CFilterTables& t, const CRgb& cur, const CRgb& ref) {
    return std::abs(cur.b - ref.b) > t.nThreshold || std::abs(cur.g - ref.g) > t.nThreshold ||
           std::abs(cur.r - ref.r) > t.nThreshold;
}

// The strongest change so far, tested blue, green, red, each strictly greater; the colour
// is the reference's, the scene as it was before the change.
inline void TrackStrongest(CPassResult& result, uint32_t offset, const CRgb& cur, const CRgb& ref) {
    const int32_t dB = std::abs(cur.b - ref.b);
    const int32_t dG = std::abs(cur.g - ref.g);
    const int32_t dR = std::abs(cur.r - ref.r);
    if (dB > result.nStrongest) {
        result.nStrongest = dB;
        result.nBlue = ref.b;
        result.nStrongestOffset = offset;
    }
    if (dG > result.nStrongest) {
        result.nStrongest = dG;
        result.nGreen = ref.g;
        result.nStrongestOffset = offset;
    }
    if (dR > result.nStrongest) {
        result.nStrongest = dR;
        result.nRed = ref.r;
        result.nStrongestOffset = offset;
    }
}

// The plain pass over the pixels starting at byte offsets begin, begin + N, ... < end.
template <int N>
void ScalarPass(const CFilterTables& t, uint8_t* __restrict work, const uint8_t* __restrict ref,
                uint32_t begin, uint32_t end, CPassResult& result) {
    if (t.bBlackWhite) {
        for (uint32_t f = begin; f < end; f += N) {
            const int32_t cur = FilterGrey(t, Read<N>(work + f));
            const int32_t old = FilterGrey(t, Read<N>(ref + f));
            if (std::abs(cur - old) > t.nThreshold) {
                ++result.nChanged;
            }
            Write<N>(work + f, {cur, cur, cur});
        }
        return;
    }
    for (uint32_t f = begin; f < end; f += N) {
        const CRgb cur = FilterColour(t, Read<N>(work + f));
        const CRgb old = FilterColour(t, Read<N>(ref + f));
        if (IsChanged(t, cur, old)) {
            ++result.nChanged;
            TrackStrongest(result, f, cur, old);
        }
        Write<N>(work + f, cur);
    }
}

template <int N> void ScalarFilter(const CFilterTables& t, uint8_t* bits, uint32_t end) {
    for (uint32_t f = 0; f < end; f += N) {
        const CRgb c = Read<N>(bits + f);
        if (t.bBlackWhite) {
            const int32_t grey = FilterGrey(t, c);
            Write<N>(bits + f, {grey, grey, grey});
        } else {
            Write<N>(bits + f, FilterColour(t, c));
        }
    }
}

#ifdef OMBRELIX_HAVE_AVX2_PASS

// 24-bit colour, 16 pixels (48 bytes) per step in 16-bit lanes. A component is filtered as
// (v * M) >> 22 with M split into its high and low 16 bits: (v*Mh + ((v*Ml) >> 16)) >> 6,
// which is exact because v*Mh and the sum stay below 2^16. Changed pixels are counted from
// the lane masks; the strongest-change bookkeeping runs in scalar code, and only for a step
// whose largest difference could raise the strongest value.
constexpr uint32_t StepBytes = 48;
constexpr uint32_t HalfBytes = 16;
constexpr uint64_t FirstBytesOfPixels = 0x249249249249ULL;

__attribute__((target("avx2,popcnt"))) uint32_t Colour24Avx2(const CFilterTables& t,
                                                             uint8_t* __restrict work,
                                                             const uint8_t* __restrict ref,
                                                             uint32_t nBytes, CPassResult& result) {
    __m256i multHigh[3];
    __m256i multLow[3];
    for (int h = 0; h < 3; ++h) {
        alignas(32) uint16_t high[16];
        alignas(32) uint16_t low[16];
        for (int i = 0; i < 16; ++i) {
            const uint32_t m = t.aMultiplier[(h + i) % 3];
            high[i] = uint16_t(m >> 16);
            low[i] = uint16_t(m);
        }
        multHigh[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(high));
        multLow[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(low));
    }
    const __m256i threshold = _mm256_set1_epi16(int16_t(t.nThreshold));
    const __m256i lowByte = _mm256_set1_epi16(0xFF);
    __m256i strongest = _mm256_set1_epi16(int16_t(result.nStrongest));
    const uint32_t end = nBytes - nBytes % StepBytes;
    for (uint32_t f = 0; f < end; f += StepBytes) {
        uint64_t changedBytes = 0;
        __m256i largest = _mm256_setzero_si256();
        __m128i out[3];
        for (int h = 0; h < 3; ++h) {
            const uint32_t at = f + uint32_t(h) * HalfBytes;
            const __m256i cur =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(work + at)));
            const __m256i old =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + at)));
            const __m256i fc =
                _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(cur, multHigh[h]),
                                                   _mm256_mulhi_epu16(cur, multLow[h])),
                                  6);
            const __m256i fo =
                _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(old, multHigh[h]),
                                                   _mm256_mulhi_epu16(old, multLow[h])),
                                  6);
            const __m256i diff =
                _mm256_sub_epi16(_mm256_max_epu16(fc, fo), _mm256_min_epu16(fc, fo));
            largest = _mm256_max_epu16(largest, diff);
            const __m256i over = _mm256_cmpgt_epi16(diff, threshold);
            const __m128i overBytes =
                _mm_packs_epi16(_mm256_castsi256_si128(over), _mm256_extracti128_si256(over, 1));
            changedBytes |= uint64_t(uint32_t(_mm_movemask_epi8(overBytes)) & 0xFFFF) << (16 * h);
            const __m256i bytes = _mm256_and_si256(fc, lowByte);
            out[h] =
                _mm_packus_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
        }
        if (changedBytes != 0) {
            const uint64_t any = changedBytes | changedBytes >> 1 | changedBytes >> 2;
            result.nChanged += uint32_t(std::popcount(any & FirstBytesOfPixels));
            if (_mm256_movemask_epi8(_mm256_cmpgt_epi16(largest, strongest)) != 0) {
                for (uint32_t p = f; p < f + StepBytes; p += BytesPer24) {
                    const CRgb cur = FilterColour(t, Read24(work + p));
                    const CRgb old = FilterColour(t, Read24(ref + p));
                    if (IsChanged(t, cur, old)) {
                        TrackStrongest(result, p, cur, old);
                    }
                }
                strongest = _mm256_set1_epi16(int16_t(result.nStrongest));
            }
        }
        for (int h = 0; h < 3; ++h) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(work + f + uint32_t(h) * HalfBytes),
                             out[h]);
        }
    }
    return end;
}

bool HaveAvx2() {
    static const bool bHave = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return bHave;
}

#endif

} // namespace

void FilterFrame(const CCameraSettings& settings, int bitCount, uint8_t* pBits, uint32_t nBytes) {
    if (bitCount == 24) {
        const CFilterTables tables(settings, BytesPer24);
        ScalarFilter<BytesPer24>(tables, pBits, nBytes - nBytes % BytesPer24);
    } else if (bitCount == 16) {
        const CFilterTables tables(settings, BytesPer16);
        ScalarFilter<BytesPer16>(tables, pBits, nBytes - nBytes % BytesPer16);
    }
}

CPassResult RunPixelPass(const CCameraSettings& settings, int bitCount, uint8_t* pWork,
                         const uint8_t* pReference, uint32_t nBytes) {
    CPassResult result;
    if (bitCount == 24) {
        const CFilterTables tables(settings, BytesPer24);
        const uint32_t end = nBytes - nBytes % BytesPer24;
        uint32_t begin = 0;
#ifdef OMBRELIX_HAVE_AVX2_PASS
        if (!tables.bBlackWhite && HaveAvx2()) {
            begin = Colour24Avx2(tables, pWork, pReference, end, result);
        }
#endif
        ScalarPass<BytesPer24>(tables, pWork, pReference, begin, end, result);
    } else if (bitCount == 16) {
        const CFilterTables tables(settings, BytesPer16);
        ScalarPass<BytesPer16>(tables, pWork, pReference, 0, nBytes - nBytes % BytesPer16, result);
    }
    return result;
}
