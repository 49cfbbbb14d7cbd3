#include "engine/PixelPass.h"

#include "engine/CameraEngine.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>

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
    int32_t nIntensity = 0;
    int32_t aWeight[ComponentCount] = {};
    uint32_t aMultiplier[ComponentCount] = {};
    uint16_t aColour[ComponentCount][256] = {};
    uint8_t aGrey[MaxComponentSum + 1] = {};

    // Whether the filter leaves every component as it is (every weight 100 % overall).
    bool IsIdentity() const {
        return !bBlackWhite && aMultiplier[Blue] == FilterMultiplier(FilterDivisor) &&
               aMultiplier[Green] == aMultiplier[Blue] && aMultiplier[Red] == aMultiplier[Blue];
    }

    // The largest difference of two raw components that can never move their filtered
    // values by more than the threshold (floor((v+d)w) - floor(vw) <= floor(dw) + 1), or -1.
    int32_t QuietDifference() const {
        const uint32_t weight = std::max({aMultiplier[Blue], aMultiplier[Green], aMultiplier[Red]});
        int32_t quiet = -1;
        for (uint32_t d = 0; d < 256; ++d) {
            if (int32_t((uint64_t(d) * weight) >> FilterShift) + 1 > nThreshold) {
                break;
            }
            quiet = int32_t(d);
        }
        return quiet;
    }

    // Whether a filtered component can exceed 8 bits.
    bool MayWrap() const {
        return aColour[Blue][255] > 255 || aColour[Green][255] > 255 || aColour[Red][255] > 255;
    }

    CFilterTables(const CCameraSettings& settings, int bytesPerPixel) {
        bBlackWhite = settings.m_bBlackWhite == 1;
        nThreshold = MarginThreshold(settings);
        const int32_t intensity = LimitSetting(settings.m_nIntensityPercent, MaxFilterPercent);
        nIntensity = intensity;
        const int32_t percent[ComponentCount] = {
            LimitSetting(settings.m_nBluePercent, MaxFilterPercent),
            LimitSetting(settings.m_nGreenPercent, MaxFilterPercent),
            LimitSetting(settings.m_nRedPercent, MaxFilterPercent)};
        // Each mode fills only its own tables.
        if (bBlackWhite) {
            for (uint32_t sum = 0; sum <= MaxComponentSum; ++sum) {
                const uint32_t mean = bytesPerPixel == BytesPer24 ? sum / 3 : sum / 2;
                aGrey[sum] = uint8_t(mean * uint32_t(intensity) / 100);
            }
            return;
        }
        for (int c = 0; c < ComponentCount; ++c) {
            const int32_t weight = intensity * percent[c];
            aWeight[c] = weight;
            aMultiplier[c] = FilterMultiplier(weight);
            for (int32_t v = 0; v < 256; ++v) {
                aColour[c][v] = uint16_t(v * weight / FilterDivisor);
            }
        }
    }
};

struct CRgb {
    int32_t b, g, r;
};

inline bool TestBit(const uint8_t* bits, uint32_t p) {
    return (bits[p / 8] >> (p % 8) & 1u) != 0;
}

inline void SetBit(uint8_t* bits, uint32_t p) {
    bits[p / 8] = uint8_t(bits[p / 8] | 1u << (p % 8));
}

// Whether pixel p takes part in the count: every pixel without a mask.
inline bool IsCounted(const CPassMaps& maps, uint32_t p) {
    return maps.pCounted == nullptr || TestBit(maps.pCounted, p);
}

// The box of the changed pixels, gathered in stored order. The vector steps only record
// their changed pixels, without a branch (a noisy scene costs a store a step), in a batch that
// stays in the first-level cache; a full batch is turned into rows and columns, and once the
// columns span the whole row only a batch's last record can still move the box. Pixels come
// with rising indices, so rows are found by stepping forward, never dividing.
struct CBoxStep {
    uint32_t nFirstPixel;
    uint32_t nBits;
};
constexpr size_t BoxBatch = 256;

class CBoxTracker {
public:
    // batch: BoxBatch records (+1 for the one written past a full batch), for a width.
    CBoxTracker(uint32_t width, CBoxStep* batch)
        : m_nWidth(width), m_pSteps(batch), m_pNext(batch), m_pFull(batch + BoxBatch) {}

    bool On() const { return m_nWidth != 0; }

    // A vector step's changed pixels firstPixel + i, bit i of bits; none is no record.
    void Record(uint32_t firstPixel, uint32_t bits) {
        m_pNext->nFirstPixel = firstPixel;
        m_pNext->nBits = bits;
        m_pNext += bits != 0;
        if (m_pNext == m_pFull) [[unlikely]] {
            Flush();
        }
    }
    // The same as the comparison's mask of 16-bit lanes, two bits a pixel; every record of
    // the pass is of this kind then. Taken apart only when the records are turned into rows.
    void RecordLanes(uint32_t firstPixel, uint32_t laneBytes) {
        m_bLanes = true;
        Record(firstPixel, laneBytes);
    }

    // Changed pixels firstPixel + i for every bit i of bits, after every pixel recorded.
    void Add(uint32_t firstPixel, uint64_t bits) {
        while (bits != 0) {
            const uint32_t first = firstPixel + uint32_t(std::countr_zero(bits));
            StepTo(first);
            const uint32_t toRowEnd = m_nRowStart + m_nWidth - firstPixel;
            const uint64_t inRow = toRowEnd >= 64 ? bits : bits & ((uint64_t(1) << toRowEnd) - 1);
            const uint32_t last = firstPixel + 63 - uint32_t(std::countl_zero(inRow));
            m_nLeft = std::min(m_nLeft, first - m_nRowStart);
            m_nRight = std::max(m_nRight, last - m_nRowStart);
            m_nTop = std::min(m_nTop, m_nRow);
            m_nBottom = m_nRow;
            bits &= ~inRow;
        }
    }

    // Turns the records into the box so far.
    [[gnu::noinline]] void Flush() {
        if (!On()) {
            return;
        }
        const auto pixels = [this](uint32_t bits) { return m_bLanes ? EvenBitsOf(bits) : bits; };
        const CBoxStep* step = m_pSteps;
        for (; step < m_pNext && !(m_nLeft == 0 && m_nRight + 1 == m_nWidth); ++step) {
            Add(step->nFirstPixel, pixels(step->nBits));
        }
        // Once the columns span the row, only the last change can still move the box.
        if (step < m_pNext) {
            const CBoxStep& last = m_pNext[-1];
            StepTo(last.nFirstPixel + 31 - uint32_t(std::countl_zero(pixels(last.nBits))));
            m_nBottom = m_nRow;
        }
        m_pNext = m_pSteps;
        m_bLanes = false;
    }

    CPixelBox Box() {
        Flush();
        if (m_nTop == NoRow) {
            return {};
        }
        return {int32_t(m_nLeft), int32_t(m_nTop), int32_t(m_nRight - m_nLeft + 1),
                int32_t(m_nBottom - m_nTop + 1)};
    }

private:
    // Bits 0, 2, 4, ... of a word as bits 0, 1, 2, ...
    static uint32_t EvenBitsOf(uint32_t x) {
        x &= 0x55555555u;
        x = (x | x >> 1) & 0x33333333u;
        x = (x | x >> 2) & 0x0F0F0F0Fu;
        x = (x | x >> 4) & 0x00FF00FFu;
        return (x | x >> 8) & 0x0000FFFFu;
    }

    void StepTo(uint32_t pixel) {
        while (pixel - m_nRowStart >= m_nWidth) {
            m_nRowStart += m_nWidth;
            ++m_nRow;
        }
    }

    static constexpr uint32_t NoRow = UINT32_MAX;
    uint32_t m_nWidth;
    CBoxStep* m_pSteps;
    CBoxStep* m_pNext;
    CBoxStep* m_pFull;
    bool m_bLanes = false;
    uint32_t m_nRowStart = 0;
    uint32_t m_nRow = 0;
    uint32_t m_nLeft = UINT32_MAX;
    uint32_t m_nRight = 0;
    uint32_t m_nTop = NoRow;
    uint32_t m_nBottom = 0;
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

inline bool IsChanged(int32_t threshold, const CRgb& cur, const CRgb& ref) {
    return std::abs(cur.b - ref.b) > threshold || std::abs(cur.g - ref.g) > threshold ||
           std::abs(cur.r - ref.r) > threshold;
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

// The plain pass over the pixels starting at byte offsets begin, begin + N, ... < end. With
// bUpdate the current pixels, as they came from the source, also replace the reference
// pixels just read (the cycle's reference update, folded into the pass): both sides of the
// next comparison are then filtered by the same rule once.
template <int N, bool bUpdate>
void ScalarPass(const CFilterTables& t, const CPassMaps& maps, uint8_t* __restrict work,
                uint8_t* ref, uint32_t begin, uint32_t end, CPassResult& result, CBoxTracker& box) {
    CPassResult r = result;
    box.Flush();
    const int32_t threshold = t.nThreshold;
    for (uint32_t f = begin; f < end; f += N) {
        const CRgb rawCur = Read<N>(work + f);
        const CRgb rawOld = Read<N>(ref + f);
        if constexpr (bUpdate) {
            std::memcpy(ref + f, work + f, N);
        }
        bool bChanged = false;
        if (t.bBlackWhite) {
            const int32_t cur = FilterGrey(t, rawCur);
            bChanged = std::abs(cur - FilterGrey(t, rawOld)) > threshold && IsCounted(maps, f / N);
            Write<N>(work + f, {cur, cur, cur});
        } else {
            const CRgb cur = FilterColour(t, rawCur);
            const CRgb old = FilterColour(t, rawOld);
            bChanged = IsChanged(threshold, cur, old) && IsCounted(maps, f / N);
            if (bChanged) {
                TrackStrongest(r, f, cur, old);
            }
            Write<N>(work + f, cur);
        }
        if (bChanged) {
            ++r.nChanged;
            if (maps.pChanged != nullptr) {
                SetBit(maps.pChanged, f / N);
            }
            if (box.On()) {
                box.Add(f / N, 1);
            }
        }
    }
    result = r;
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

// 24-bit steps: 32 pixels (96 bytes) in three vectors. A step without a changed byte costs no
// bookkeeping; otherwise its changed pixels are counted from the byte masks, and the
// strongest-change bookkeeping runs in scalar code only for a step whose largest difference
// could raise the strongest value.
constexpr uint32_t StepBytes = 96;
constexpr uint32_t VectorBytes = 32;
constexpr int VectorsPerStep = 3;
constexpr uint64_t FirstBytesLow = 0x9249249249249249ULL; // bits 0, 3, ... 63
constexpr uint64_t FirstBytesHigh = 0x24924924ULL;        // bits 66, 69, ... 93, from 64
constexpr int PixelsInLow64 = 22;
constexpr uint32_t EvenBits = 0x55555555u;

// The strongest-change bookkeeping of the colour pixels of one vector step, before the step
// writes its output (the changed pixels are counted by the vector code).
template <int N>
void TrackBlock(const CFilterTables& t, const CPassMaps& maps, const uint8_t* work,
                const uint8_t* ref, uint32_t begin, uint32_t end, CPassResult& result) {
    for (uint32_t p = begin; p < end; p += N) {
        const CRgb cur = FilterColour(t, Read<N>(work + p));
        const CRgb old = FilterColour(t, Read<N>(ref + p));
        if (IsChanged(t.nThreshold, cur, old) && IsCounted(maps, p / N)) {
            TrackStrongest(result, p, cur, old);
        }
    }
}

// The changed pixels of one vector step (one bit each from bit 0), limited to the counted
// ones and recorded in the changed map when the pass keeps one. firstPixel is a multiple of
// the step's pixel count, so its bits start on a byte.
template <typename Bits>
inline Bits CountedStepBits(const CPassMaps& maps, CBoxTracker& box, uint32_t firstPixel,
                            Bits bits) {
    if (maps.pCounted != nullptr) {
        Bits counted;
        std::memcpy(&counted, maps.pCounted + firstPixel / 8, sizeof counted);
        bits &= counted;
    }
    if (maps.pChanged != nullptr) {
        std::memcpy(maps.pChanged + firstPixel / 8, &bits, sizeof bits);
    }
    if (box.On()) {
        box.Record(firstPixel, bits);
    }
    return bits;
}

// A pixel of a 24-bit step changed when any of its three bytes did.
__attribute__((target("bmi2"))) inline uint32_t PixelBits24(unsigned __int128 changedBytes) {
    const unsigned __int128 any = changedBytes | changedBytes >> 1 | changedBytes >> 2;
    return uint32_t(_pext_u64(uint64_t(any), FirstBytesLow)) |
           uint32_t(_pext_u64(uint64_t(any >> 64), FirstBytesHigh)) << PixelsInLow64;
}

// Counts the changed pixels of a 24-bit step from the byte masks of its three vectors.
__attribute__((target("avx2,bmi2,popcnt"))) inline uint32_t
CountStep24(const CPassMaps& maps, CBoxTracker& box, uint32_t firstPixel,
            const uint32_t (&byteMasks)[3]) {
    const unsigned __int128 changedBytes = (unsigned __int128)byteMasks[0] |
                                           (unsigned __int128)byteMasks[1] << 32 |
                                           (unsigned __int128)byteMasks[2] << 64;
    if (!maps.Any()) {
        if (box.On()) {
            const uint32_t bits = PixelBits24(changedBytes);
            box.Record(firstPixel, bits);
            return uint32_t(std::popcount(bits));
        }
        const unsigned __int128 any = changedBytes | changedBytes >> 1 | changedBytes >> 2;
        return uint32_t(std::popcount(uint64_t(any) & FirstBytesLow) +
                        std::popcount(uint64_t(any >> 64) & FirstBytesHigh));
    }
    return uint32_t(
        std::popcount(CountedStepBits(maps, box, firstPixel, PixelBits24(changedBytes))));
}

// Counts the changed pixels of sixteen 16-bit lanes (two mask bits per lane).
__attribute__((target("avx2,bmi2,popcnt"))) inline uint32_t
CountStep16(const CPassMaps& maps, CBoxTracker& box, uint32_t firstPixel, uint32_t laneBytes) {
    if (!maps.Any()) {
        if (box.On()) {
            box.RecordLanes(firstPixel, laneBytes);
        }
        return uint32_t(std::popcount(laneBytes)) / 2;
    }
    const auto bits = uint16_t(_pext_u32(laneBytes, EvenBits));
    return uint32_t(std::popcount(CountedStepBits(maps, box, firstPixel, bits)));
}

// The colour filter in 16-bit lanes: each lane holds one even and one odd byte of the frame,
// taken apart with a mask and a shift (no unpacking, so the bytes keep their order).
constexpr int EvenBytes = 0;
constexpr int OddBytes = 1;
constexpr int16_t LowByte = 0x00FF;
constexpr int16_t HighByte = int16_t(0xFF00);
constexpr int ByteBits = 8;
constexpr int LaneBits = 16;
constexpr uint64_t LaneMax = 0xFFFF;

struct CAvx2Filter {
    // [vector of the step][even or odd bytes]: the multipliers of the lanes' components. The
    // long form splits FilterMultiplier into high and low 16 bits; the short form keeps one
    // 16-bit multiplier in aLow.
    __m256i aHigh[VectorsPerStep][2];
    __m256i aLow[VectorsPerStep][2];
    __m128i shortShift;
};

// A component filtered as (v * M) >> 22 with M split into its high and low 16 bits:
// (v*Mh + ((v*Ml) >> 16)) >> 6, exact because v*Mh and the sum stay below 2^16.
__attribute__((target("avx2"))) inline __m256i Filter16(__m256i v, __m256i high, __m256i low) {
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(v, high), _mm256_mulhi_epu16(v, low)),
        FilterShift - 16);
}

// The short form, one multiply: ((v << 8) * C) >> (16 + shift), for weights where a 16-bit C
// gives exactly the values of the tables (see ShortMultipliers).
__attribute__((target("avx2"))) inline __m256i FilterShort16(__m256i shifted, __m256i mult,
                                                             __m128i shift) {
    return _mm256_srl_epi16(_mm256_mulhi_epu16(shifted, mult), shift);
}

constexpr int MaxShortShift = 15;

// The short form of a filter: one 16-bit multiplier per component and a common shift.
struct CShortForm {
    bool bExists = false;
    uint16_t aMultiplier[ComponentCount] = {};
    int nShift = 0;
};

// The short form, when one exists: every weight's C = ceil(w * 2^(8 + shift) / FilterDivisor)
// fits 16 bits and gives every table value. Nearly every filter at 100 % intensity has one.
CShortForm ShortMultipliers(const CFilterTables& t) {
    CShortForm form;
    const int32_t heaviest = std::max({t.aWeight[Blue], t.aWeight[Green], t.aWeight[Red], 1});
    int widest = MaxShortShift;
    while (widest > 0 && (uint64_t(heaviest) << (ByteBits + widest)) / FilterDivisor >= LaneMax) {
        --widest;
    }
    // The widest shift is the most precise; one narrower is tried before giving up.
    for (int s = widest; s >= std::max(widest - 1, 0); --s) {
        bool bExact = true;
        for (int c = 0; c < ComponentCount && bExact; ++c) {
            const uint64_t scaled = uint64_t(t.aWeight[c]) << (ByteBits + s);
            const uint64_t m = (scaled + FilterDivisor - 1) / FilterDivisor;
            bExact = m <= LaneMax;
            for (uint32_t v = 0; v < 256 && bExact; ++v) {
                bExact = ((v << ByteBits) * m >> LaneBits >> s) == t.aColour[c][v];
            }
            form.aMultiplier[c] = uint16_t(m);
        }
        if (bExact) {
            form.bExists = true;
            form.nShift = s;
            return form;
        }
    }
    return CShortForm{};
}

// Fills the multipliers of the lanes, in the short form when it exists.
__attribute__((target("avx2"))) CAvx2Filter MakeAvx2Filter(const CFilterTables& t,
                                                           const CShortForm& form) {
    CAvx2Filter m;
    m.shortShift = _mm_cvtsi32_si128(form.nShift);
    for (int k = 0; k < VectorsPerStep; ++k) {
        for (int parity = EvenBytes; parity <= OddBytes; ++parity) {
            alignas(32) uint16_t high[16];
            alignas(32) uint16_t low[16];
            for (int lane = 0; lane < 16; ++lane) {
                const int component = (int(VectorBytes) * k + 2 * lane + parity) % ComponentCount;
                const uint32_t mult = t.aMultiplier[component];
                high[lane] = uint16_t(mult >> 16);
                low[lane] = form.bExists ? form.aMultiplier[component] : uint16_t(mult);
            }
            m.aHigh[k][parity] = _mm256_load_si256(reinterpret_cast<const __m256i*>(high));
            m.aLow[k][parity] = _mm256_load_si256(reinterpret_cast<const __m256i*>(low));
        }
    }
    return m;
}

// The filtered even and odd bytes of one vector of a step, in 16-bit lanes.
struct CLanes {
    __m256i even, odd;
};

template <bool bShort>
__attribute__((target("avx2"))) inline CLanes FilterVector(const CAvx2Filter& m, int k,
                                                           __m256i bytes) {
    if constexpr (bShort) {
        const __m256i even = _mm256_slli_epi16(bytes, ByteBits);
        const __m256i odd = _mm256_and_si256(bytes, _mm256_set1_epi16(HighByte));
        return {FilterShort16(even, m.aLow[k][EvenBytes], m.shortShift),
                FilterShort16(odd, m.aLow[k][OddBytes], m.shortShift)};
    } else {
        const __m256i even = _mm256_and_si256(bytes, _mm256_set1_epi16(LowByte));
        const __m256i odd = _mm256_srli_epi16(bytes, ByteBits);
        return {Filter16(even, m.aHigh[k][EvenBytes], m.aLow[k][EvenBytes]),
                Filter16(odd, m.aHigh[k][OddBytes], m.aLow[k][OddBytes])};
    }
}

// The bytes shown: filtered values above 255 show their low 8 bits (the odd ones lose their
// high bits in the shift); without such values the lanes are put together as they are.
template <bool bWrap> __attribute__((target("avx2"))) inline __m256i ShownBytes(const CLanes& f) {
    const __m256i even = bWrap ? _mm256_and_si256(f.even, _mm256_set1_epi16(LowByte)) : f.even;
    return _mm256_or_si256(even, _mm256_slli_epi16(f.odd, ByteBits));
}

// The bytes of d above limit, one mask bit each: d > limit exactly when max(d, limit)
// differs from limit.
__attribute__((target("avx2"))) inline uint32_t Above(__m256i d, __m256i limit) {
    return ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(d, limit), limit)));
}

__attribute__((target("avx2"))) inline __m256i AbsDiff8(__m256i a, __m256i b) {
    return _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));
}

__attribute__((target("avx2"))) inline __m256i AbsDiff16(__m256i a, __m256i b) {
    return _mm256_sub_epi16(_mm256_max_epu16(a, b), _mm256_min_epu16(a, b));
}

// Writes a 24-bit step: the filtered pixels to the working buffer, the raw ones to the
// reference.
template <bool bUpdate>
__attribute__((target("avx2"))) inline void StoreStep24(uint8_t* work, uint8_t* ref, uint32_t f,
                                                        const __m256i (&out)[VectorsPerStep],
                                                        const __m256i (&raw)[VectorsPerStep]) {
#pragma GCC unroll VectorsPerStep
    for (int k = 0; k < VectorsPerStep; ++k) {
        const uint32_t at = f + uint32_t(k) * VectorBytes;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(work + at), out[k]);
        if constexpr (bUpdate) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(ref + at), raw[k]);
        }
    }
}

// 24-bit colour with a filter, in 16-bit lanes.
template <bool bUpdate, bool bWrap, bool bShort>
__attribute__((target("avx2,bmi2,popcnt"))) uint32_t
Colour24Avx2(const CFilterTables& t, const CShortForm& form, const CPassMaps& maps,
             uint8_t* __restrict work, uint8_t* ref, uint32_t nBytes, CPassResult& result,
             CBoxTracker& boxOut) {
    // A copy of its own: a local the compiler keeps in registers across the stores.
    CBoxTracker box = boxOut;
    const CAvx2Filter m = MakeAvx2Filter(t, form);
    const __m256i threshold = _mm256_set1_epi16(int16_t(t.nThreshold));
    const __m256i oddBytes = _mm256_set1_epi16(HighByte);
    __m256i strongest = _mm256_set1_epi16(int16_t(result.nStrongest));
    // A step whose raw bytes all moved less than this cannot hold a changed pixel: only its
    // current pixels are filtered.
    const int32_t quietDifference = t.QuietDifference();
    const __m256i quiet = _mm256_set1_epi8(int8_t(uint8_t(std::max(quietDifference, 0))));
    const uint32_t end = nBytes - nBytes % StepBytes;
    for (uint32_t f = 0; f < end; f += StepBytes) {
        __m256i raw[VectorsPerStep];
        __m256i old[VectorsPerStep];
        __m256i rawLargest = _mm256_setzero_si256();
#pragma GCC unroll VectorsPerStep
        for (int k = 0; k < VectorsPerStep; ++k) {
            const uint32_t at = f + uint32_t(k) * VectorBytes;
            raw[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(work + at));
            old[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + at));
            rawLargest = _mm256_max_epu8(rawLargest, AbsDiff8(raw[k], old[k]));
        }
        __m256i out[VectorsPerStep];
        if (quietDifference >= 0 && Above(rawLargest, quiet) == 0) {
#pragma GCC unroll VectorsPerStep
            for (int k = 0; k < VectorsPerStep; ++k) {
                out[k] = ShownBytes<bWrap>(FilterVector<bShort>(m, k, raw[k]));
            }
            StoreStep24<bUpdate>(work, ref, f, out, raw);
            continue;
        }
        uint32_t byteMasks[VectorsPerStep];
        __m256i largest = _mm256_setzero_si256();
#pragma GCC unroll VectorsPerStep
        for (int k = 0; k < VectorsPerStep; ++k) {
            const CLanes fc = FilterVector<bShort>(m, k, raw[k]);
            const CLanes fo = FilterVector<bShort>(m, k, old[k]);
            const __m256i dEven = AbsDiff16(fc.even, fo.even);
            const __m256i dOdd = AbsDiff16(fc.odd, fo.odd);
            largest = _mm256_max_epu16(largest, _mm256_max_epu16(dEven, dOdd));
            // The odd bytes' comparison in the high byte of each lane: the mask in byte order.
            const __m256i over = _mm256_blendv_epi8(_mm256_cmpgt_epi16(dEven, threshold),
                                                    _mm256_cmpgt_epi16(dOdd, threshold), oddBytes);
            byteMasks[k] = uint32_t(_mm256_movemask_epi8(over));
            out[k] = ShownBytes<bWrap>(fc);
        }
        if ((byteMasks[0] | byteMasks[1] | byteMasks[2]) != 0) {
            const uint32_t changed = CountStep24(maps, box, f / BytesPer24, byteMasks);
            result.nChanged += changed;
            if (changed != 0 && _mm256_movemask_epi8(_mm256_cmpgt_epi16(largest, strongest)) != 0) {
                TrackBlock<BytesPer24>(t, maps, work, ref, f, f + StepBytes, result);
                strongest = _mm256_set1_epi16(int16_t(result.nStrongest));
            }
        }
        StoreStep24<bUpdate>(work, ref, f, out, raw);
    }
    boxOut = box;
    return end;
}

// 24-bit colour at 100 % overall (the new camera's filter): the frame stays as it is, so the
// bytes are compared directly and the working buffer is not written at all.
template <bool bUpdate>
__attribute__((target("avx2,bmi2,popcnt"))) uint32_t
Identity24Avx2(const CFilterTables& t, const CPassMaps& maps, uint8_t* __restrict work,
               uint8_t* ref, uint32_t nBytes, CPassResult& result, CBoxTracker& boxOut) {
    // A copy of its own: a local the compiler keeps in registers across the stores.
    CBoxTracker box = boxOut;
    const __m256i threshold = _mm256_set1_epi8(int8_t(uint8_t(t.nThreshold)));
    __m256i strongest = _mm256_set1_epi8(int8_t(uint8_t(result.nStrongest)));
    const uint32_t end = nBytes - nBytes % StepBytes;
    for (uint32_t f = 0; f < end; f += StepBytes) {
        __m256i diff[VectorsPerStep];
        __m256i raw[VectorsPerStep];
        __m256i largest = _mm256_setzero_si256();
#pragma GCC unroll VectorsPerStep
        for (int k = 0; k < VectorsPerStep; ++k) {
            const uint32_t at = f + uint32_t(k) * VectorBytes;
            raw[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(work + at));
            const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + at));
            diff[k] = _mm256_sub_epi8(_mm256_max_epu8(raw[k], old), _mm256_min_epu8(raw[k], old));
            largest = _mm256_max_epu8(largest, diff[k]);
        }
        if (Above(largest, threshold) != 0) {
            const uint32_t byteMasks[VectorsPerStep] = {
                Above(diff[0], threshold), Above(diff[1], threshold), Above(diff[2], threshold)};
            const uint32_t changed = CountStep24(maps, box, f / BytesPer24, byteMasks);
            result.nChanged += changed;
            if (changed != 0 && Above(largest, strongest) != 0) {
                TrackBlock<BytesPer24>(t, maps, work, ref, f, f + StepBytes, result);
                strongest = _mm256_set1_epi8(int8_t(uint8_t(result.nStrongest)));
            }
        }
        if constexpr (bUpdate) {
#pragma GCC unroll VectorsPerStep
            for (int k = 0; k < VectorsPerStep; ++k) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(ref + f + uint32_t(k) * VectorBytes),
                                    raw[k]);
            }
        }
    }
    boxOut = box;
    return end;
}

// 16-bit pixels, 16 per vector: the three 5-bit components are taken apart in 16-bit lanes,
// filtered like the 24-bit components (grey: the halved sum, then the intensity as
// ((x >> 2) * ceil(2^20 / 25)) >> 20, exact for every x up to 255 * 200), compared, and put
// back together.
constexpr uint32_t Vector16Bytes = 32;
constexpr uint16_t DivideBy25 = 41944;

struct CParts16 {
    __m256i b, g, r;
};

__attribute__((target("avx2"))) inline CParts16 Split16(__m256i w, __m256i mask5) {
    return {_mm256_and_si256(w, mask5), _mm256_and_si256(_mm256_srli_epi16(w, 5), mask5),
            _mm256_and_si256(_mm256_srli_epi16(w, 10), mask5)};
}

__attribute__((target("avx2"))) inline __m256i Grey16(const CParts16& p, __m256i intensity) {
    const __m256i half = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(p.b, p.g), p.r), 1);
    const __m256i scaled = _mm256_srli_epi16(_mm256_mullo_epi16(half, intensity), 2);
    const __m256i by25 = _mm256_set1_epi16(int16_t(DivideBy25));
    return _mm256_and_si256(_mm256_srli_epi16(_mm256_mulhi_epu16(scaled, by25), 4),
                            _mm256_set1_epi16(0xFF));
}

template <bool bUpdate>
__attribute__((target("avx2,bmi2,popcnt"))) uint32_t
Words16Avx2(const CFilterTables& t, const CPassMaps& maps, uint8_t* __restrict work, uint8_t* ref,
            uint32_t nBytes, CPassResult& result, CBoxTracker& boxOut) {
    // A copy of its own: a local the compiler keeps in registers across the stores.
    CBoxTracker box = boxOut;
    __m256i high[ComponentCount];
    __m256i low[ComponentCount];
    for (int c = 0; c < ComponentCount; ++c) {
        high[c] = _mm256_set1_epi16(int16_t(t.aMultiplier[c] >> 16));
        low[c] = _mm256_set1_epi16(int16_t(uint16_t(t.aMultiplier[c])));
    }
    const __m256i mask5 = _mm256_set1_epi16(int16_t(Mask5));
    const __m256i threshold = _mm256_set1_epi16(int16_t(t.nThreshold));
    const __m256i grey = _mm256_set1_epi16(int16_t(t.nIntensity));
    __m256i strongest = _mm256_set1_epi16(int16_t(result.nStrongest));
    const bool bBlackWhite = t.bBlackWhite;

    const uint32_t end = nBytes - nBytes % Vector16Bytes;
    for (uint32_t f = 0; f < end; f += Vector16Bytes) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(work + f));
        const CParts16 cur = Split16(raw, mask5);
        const CParts16 old =
            Split16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + f)), mask5);
        __m256i out;
        __m256i over;
        __m256i largest = _mm256_setzero_si256();
        if (bBlackWhite) {
            const __m256i yc = Grey16(cur, grey);
            const __m256i d = AbsDiff16(yc, Grey16(old, grey));
            over = _mm256_cmpgt_epi16(d, threshold);
            const __m256i u = _mm256_and_si256(yc, mask5);
            out = _mm256_or_si256(_mm256_or_si256(u, _mm256_slli_epi16(u, 5)),
                                  _mm256_slli_epi16(u, 10));
        } else {
            const __m256i fb = Filter16(cur.b, high[Blue], low[Blue]);
            const __m256i fg = Filter16(cur.g, high[Green], low[Green]);
            const __m256i fr = Filter16(cur.r, high[Red], low[Red]);
            const __m256i dB = AbsDiff16(fb, Filter16(old.b, high[Blue], low[Blue]));
            const __m256i dG = AbsDiff16(fg, Filter16(old.g, high[Green], low[Green]));
            const __m256i dR = AbsDiff16(fr, Filter16(old.r, high[Red], low[Red]));
            over = _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi16(dB, threshold),
                                                   _mm256_cmpgt_epi16(dG, threshold)),
                                   _mm256_cmpgt_epi16(dR, threshold));
            largest = _mm256_max_epu16(_mm256_max_epu16(dB, dG), dR);
            out =
                _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(fr, mask5), 10),
                                                _mm256_slli_epi16(_mm256_and_si256(fg, mask5), 5)),
                                _mm256_and_si256(fb, mask5));
        }
        // Counted without a branch: on a noisy scene changed steps come at random.
        const uint32_t changed =
            CountStep16(maps, box, f / BytesPer16, uint32_t(_mm256_movemask_epi8(over)));
        result.nChanged += changed;
        if (!bBlackWhite && changed != 0 &&
            _mm256_movemask_epi8(_mm256_cmpgt_epi16(largest, strongest)) != 0) {
            TrackBlock<BytesPer16>(t, maps, work, ref, f, f + Vector16Bytes, result);
            strongest = _mm256_set1_epi16(int16_t(result.nStrongest));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(work + f), out);
        if constexpr (bUpdate) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(ref + f), raw);
        }
    }
    boxOut = box;
    return end;
}

// 24-bit grey, 16 pixels (48 bytes) per step: the bytes are sorted into blue, green and red
// with byte shuffles, the sum divided by 3 as (s * 21846) >> 16 (exact up to 765), the grey
// level computed like the 16-bit one and shuffled back into three equal bytes per pixel.
constexpr uint32_t GreyStepBytes = 48;
constexpr uint16_t DivideBy3 = 21846;

__attribute__((target("avx2"))) inline __m256i
Grey24(const __m128i (&bytes)[3], const __m128i (&sort)[3][3], __m256i intensity) {
    __m256i sum = _mm256_setzero_si256();
    for (int c = 0; c < ComponentCount; ++c) {
        const __m128i component = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(bytes[0], sort[c][0]),
                                                            _mm_shuffle_epi8(bytes[1], sort[c][1])),
                                               _mm_shuffle_epi8(bytes[2], sort[c][2]));
        sum = _mm256_add_epi16(sum, _mm256_cvtepu8_epi16(component));
    }
    const __m256i third = _mm256_mulhi_epu16(sum, _mm256_set1_epi16(int16_t(DivideBy3)));
    const __m256i scaled = _mm256_srli_epi16(_mm256_mullo_epi16(third, intensity), 2);
    const __m256i by25 = _mm256_set1_epi16(int16_t(DivideBy25));
    return _mm256_and_si256(_mm256_srli_epi16(_mm256_mulhi_epu16(scaled, by25), 4),
                            _mm256_set1_epi16(0xFF));
}

template <bool bUpdate>
__attribute__((target("avx2,bmi2,popcnt"))) uint32_t
Grey24Avx2(const CFilterTables& t, const CPassMaps& maps, uint8_t* __restrict work, uint8_t* ref,
           uint32_t nBytes, CPassResult& result, CBoxTracker& boxOut) {
    // A copy of its own: a local the compiler keeps in registers across the stores.
    CBoxTracker box = boxOut;
    // sort[c][v]: picks component c of the 16 pixels out of the v-th 16 bytes of the step;
    // spread[v]: puts the 16 grey levels back as the v-th 16 bytes.
    __m128i sort[ComponentCount][3];
    __m128i spread[3];
    for (int v = 0; v < 3; ++v) {
        alignas(16) uint8_t spreadBytes[16];
        for (int l = 0; l < 16; ++l) {
            spreadBytes[l] = uint8_t((16 * v + l) / 3);
        }
        spread[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(spreadBytes));
        for (int c = 0; c < ComponentCount; ++c) {
            alignas(16) uint8_t sortBytes[16];
            for (int i = 0; i < 16; ++i) {
                const int byte = 3 * i + c;
                sortBytes[i] = byte / 16 == v ? uint8_t(byte % 16) : uint8_t(0x80);
            }
            sort[c][v] = _mm_load_si128(reinterpret_cast<const __m128i*>(sortBytes));
        }
    }
    const __m256i intensity = _mm256_set1_epi16(int16_t(t.nIntensity));
    const __m256i threshold = _mm256_set1_epi16(int16_t(t.nThreshold));
    const uint32_t end = nBytes - nBytes % GreyStepBytes;
    for (uint32_t f = 0; f < end; f += GreyStepBytes) {
        __m128i cur[3];
        __m128i old[3];
        for (int v = 0; v < 3; ++v) {
            cur[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(work + f + 16 * v));
            old[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + f + 16 * v));
        }
        const __m256i yc = Grey24(cur, sort, intensity);
        const __m256i over =
            _mm256_cmpgt_epi16(AbsDiff16(yc, Grey24(old, sort, intensity)), threshold);
        result.nChanged +=
            CountStep16(maps, box, f / BytesPer24, uint32_t(_mm256_movemask_epi8(over)));
        const __m128i levels =
            _mm_packus_epi16(_mm256_castsi256_si128(yc), _mm256_extracti128_si256(yc, 1));
        for (int v = 0; v < 3; ++v) {
            const __m128i out = _mm_shuffle_epi8(levels, spread[v]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(work + f + 16 * v), out);
            if constexpr (bUpdate) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(ref + f + 16 * v), cur[v]);
            }
        }
    }
    boxOut = box;
    return end;
}

std::atomic<bool> g_bVectorPass{true};

bool HaveAvx2() {
    static const bool bHave = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                              __builtin_cpu_supports("popcnt");
    return bHave && g_bVectorPass.load(std::memory_order_relaxed);
}

#endif

} // namespace

void UseVectorPass(bool bUse) {
#ifdef OMBRELIX_HAVE_AVX2_PASS
    g_bVectorPass.store(bUse, std::memory_order_relaxed);
#else
    (void)bUse;
#endif
}

void FilterFrame(const CCameraSettings& settings, int bitCount, uint8_t* pBits, uint32_t nBytes) {
    if (bitCount == 24) {
        const CFilterTables tables(settings, BytesPer24);
        ScalarFilter<BytesPer24>(tables, pBits, nBytes - nBytes % BytesPer24);
    } else if (bitCount == 16) {
        const CFilterTables tables(settings, BytesPer16);
        ScalarFilter<BytesPer16>(tables, pBits, nBytes - nBytes % BytesPer16);
    }
}

namespace {

template <bool bUpdate>
uint32_t VectorPass24(const CFilterTables& t, const CPassMaps& maps, uint8_t* work, uint8_t* ref,
                      uint32_t end, CPassResult& result, CBoxTracker& box) {
#ifdef OMBRELIX_HAVE_AVX2_PASS
    if (!HaveAvx2()) {
        return 0;
    }
    if (t.bBlackWhite) {
        return Grey24Avx2<bUpdate>(t, maps, work, ref, end, result, box);
    }
    if (t.IsIdentity()) {
        return Identity24Avx2<bUpdate>(t, maps, work, ref, end, result, box);
    }
    const CShortForm form = ShortMultipliers(t);
    if (t.MayWrap()) {
        return form.bExists
                   ? Colour24Avx2<bUpdate, true, true>(t, form, maps, work, ref, end, result, box)
                   : Colour24Avx2<bUpdate, true, false>(t, form, maps, work, ref, end, result, box);
    }
    return form.bExists
               ? Colour24Avx2<bUpdate, false, true>(t, form, maps, work, ref, end, result, box)
               : Colour24Avx2<bUpdate, false, false>(t, form, maps, work, ref, end, result, box);
#else
    (void)t, (void)maps, (void)work, (void)ref, (void)end, (void)result, (void)box;
    return 0;
#endif
}

template <bool bUpdate>
uint32_t VectorPass16(const CFilterTables& t, const CPassMaps& maps, uint8_t* work, uint8_t* ref,
                      uint32_t end, CPassResult& result, CBoxTracker& box) {
#ifdef OMBRELIX_HAVE_AVX2_PASS
    return HaveAvx2() ? Words16Avx2<bUpdate>(t, maps, work, ref, end, result, box) : 0;
#else
    (void)t, (void)maps, (void)work, (void)ref, (void)end, (void)result, (void)box;
    return 0;
#endif
}

template <bool bUpdate>
CPassResult Pass(const CCameraSettings& settings, int bitCount, const CPassMaps& maps,
                 uint8_t* work, uint8_t* ref, uint32_t end) {
    CPassResult result;
    CBoxStep batch[BoxBatch + 1];
    CBoxTracker box(maps.nBoxWidth, batch);
    if (maps.pChanged != nullptr) {
        std::memset(maps.pChanged, 0, ChangedMapBytes(end / uint32_t(bitCount / 8)));
    }
    if (bitCount == 24) {
        const CFilterTables tables(settings, BytesPer24);
        const uint32_t begin = VectorPass24<bUpdate>(tables, maps, work, ref, end, result, box);
        ScalarPass<BytesPer24, bUpdate>(tables, maps, work, ref, begin, end, result, box);
    } else if (bitCount == 16) {
        const CFilterTables tables(settings, BytesPer16);
        const uint32_t begin = VectorPass16<bUpdate>(tables, maps, work, ref, end, result, box);
        ScalarPass<BytesPer16, bUpdate>(tables, maps, work, ref, begin, end, result, box);
    }
    result.box = box.Box();
    return result;
}

// The bytes of whole pixels in nBytes; none at a depth the filter does not know.
uint32_t WholePixelBytes(int bitCount, uint32_t nBytes) {
    if (bitCount == 24) {
        return nBytes - nBytes % BytesPer24;
    }
    if (bitCount == 16) {
        return nBytes - nBytes % BytesPer16;
    }
    return 0;
}

} // namespace

CPassResult RunPixelPass(const CCameraSettings& settings, int bitCount, uint8_t* pWork,
                         const uint8_t* pReference, uint32_t nBytes) {
    // Without the update the reference is only read.
    return Pass<false>(settings, bitCount, CPassMaps{}, pWork, const_cast<uint8_t*>(pReference),
                       WholePixelBytes(bitCount, nBytes));
}

CPassResult RunPixelPassUpdating(const CCameraSettings& settings, int bitCount, uint8_t* pWork,
                                 uint8_t* pReference, uint32_t nBytes, const CPassMaps& maps) {
    const uint32_t end = WholePixelBytes(bitCount, nBytes);
    const CPassResult result = Pass<true>(settings, bitCount, maps, pWork, pReference, end);
    std::memcpy(pReference + end, pWork + end, nBytes - end);
    return result;
}
