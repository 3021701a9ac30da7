// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Writers of small WMF and EMF files for the player's tests, after the published record layouts:
// each record is its function and its parameters, exactly as a recording program stores them.

#include "codectest/ByteEdits.h"

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace metafile_test {

// Signed values go in as their two's complement, as the records hold coordinates.
inline void put16(std::vector<std::uint8_t> &out, int value)
{
    codectest::appendLe(out, static_cast<std::uint16_t>(value), 2);
}

inline void put32(std::vector<std::uint8_t> &out, std::int64_t value)
{
    codectest::appendLe(out, static_cast<std::uint32_t>(value), 4);
}

inline void putFloat(std::vector<std::uint8_t> &out, float value)
{
    put32(out, std::bit_cast<std::uint32_t>(value));
}

// COLORREF: red in the low byte.
constexpr std::uint32_t rgb(int red, int green, int blue)
{
    return static_cast<std::uint32_t>(red | green << 8 | blue << 16);
}

// A WMF: records are 16-bit words; the file ends with the end record when built.
class Wmf
{
public:
    // The record with its parameter words in file order.
    Wmf &record(int function, std::initializer_list<int> words)
    {
        put32(m_records, static_cast<std::int64_t>(3 + words.size()));
        put16(m_records, function);
        for (int word : words)
            put16(m_records, word);
        return *this;
    }
    // A record whose parameters are raw bytes (padded to a whole word).
    Wmf &raw(int function, std::vector<std::uint8_t> bytes)
    {
        if (bytes.size() % 2)
            bytes.push_back(0);
        put32(m_records, static_cast<std::int64_t>(3 + bytes.size() / 2));
        put16(m_records, function);
        m_records.insert(m_records.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Bytes appended as they are, for damaged records.
    Wmf &bytes(const std::vector<std::uint8_t> &bytes)
    {
        m_records.insert(m_records.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // Common records.
    Wmf &windowExt(int x, int y) { return record(0x020C, {y, x}); }
    Wmf &windowOrg(int x, int y) { return record(0x020B, {y, x}); }
    Wmf &pen(int style, int width, std::uint32_t color)
    {
        return record(0x02FA, {style, width, 0, lowWord(color), highWord(color)});
    }
    Wmf &brush(int style, std::uint32_t color, int hatch = 0)
    {
        return record(0x02FC, {style, lowWord(color), highWord(color), hatch});
    }
    Wmf &select(int index) { return record(0x012D, {index}); }
    Wmf &remove(int index) { return record(0x01F0, {index}); }
    Wmf &rectangle(int left, int top, int right, int bottom)
    {
        return record(0x041B, {bottom, right, top, left});
    }

    // With a placeable header: bbox in logical units, unitsPerInch of them to the inch.
    std::vector<std::uint8_t> placeable(
        int left, int top, int right, int bottom, int unitsPerInch, int objects = 16) const
    {
        std::vector<std::uint8_t> out;
        put32(out, 0x9AC6CDD7);
        put16(out, 0);
        put16(out, left);
        put16(out, top);
        put16(out, right);
        put16(out, bottom);
        put16(out, unitsPerInch);
        put32(out, 0);
        int checksum = 0;
        for (std::size_t i = 0; i < 20; i += 2)
            checksum ^= out[i] | out[i + 1] << 8;
        put16(out, checksum);
        appendBody(out, objects);
        return out;
    }
    // Without one.
    std::vector<std::uint8_t> plain(int objects = 16) const
    {
        std::vector<std::uint8_t> out;
        appendBody(out, objects);
        return out;
    }

    static int lowWord(std::uint32_t value) { return static_cast<int>(value & 0xFFFF); }
    static int highWord(std::uint32_t value) { return static_cast<int>(value >> 16); }

private:
    std::vector<std::uint8_t> m_records;

    void appendBody(std::vector<std::uint8_t> &out, int objects) const
    {
        const std::size_t words = 9 + m_records.size() / 2 + 3;
        put16(out, 1);      // on disk
        put16(out, 9);      // header words
        put16(out, 0x0300); // version
        put32(out, static_cast<std::int64_t>(words));
        put16(out, objects);
        put32(out, 0); // largest record, not used by players
        put16(out, 0);
        out.insert(out.end(), m_records.begin(), m_records.end());
        put32(out, 3); // end of file
        put16(out, 0);
    }
};

// An EMF: records of 32-bit fields after a header naming the frame and the reference device.
class Emf
{
public:
    Emf &record(std::uint32_t type, std::initializer_list<std::int64_t> fields)
    {
        put32(m_records, type);
        put32(m_records, static_cast<std::int64_t>(8 + 4 * fields.size()));
        for (std::int64_t field : fields)
            put32(m_records, field);
        ++m_count;
        return *this;
    }
    // A record of raw bytes after its type and size (padded to a multiple of four).
    Emf &raw(std::uint32_t type, std::vector<std::uint8_t> bytes)
    {
        while (bytes.size() % 4)
            bytes.push_back(0);
        put32(m_records, type);
        put32(m_records, static_cast<std::int64_t>(8 + bytes.size()));
        m_records.insert(m_records.end(), bytes.begin(), bytes.end());
        ++m_count;
        return *this;
    }
    Emf &bytes(const std::vector<std::uint8_t> &bytes)
    {
        m_records.insert(m_records.end(), bytes.begin(), bytes.end());
        return *this;
    }

    Emf &brush(std::uint32_t index, int style, std::uint32_t color, int hatch = 0)
    {
        return record(39, {index, style, color, hatch});
    }
    Emf &pen(std::uint32_t index, int style, int width, std::uint32_t color)
    {
        return record(38, {index, style, width, 0, color});
    }
    Emf &select(std::uint32_t index) { return record(37, {index}); }
    Emf &nullPen() { return select(0x80000008); }
    Emf &rectangle(int left, int top, int right, int bottom)
    {
        return record(43, {left, top, right, bottom});
    }
    Emf &xform(std::uint32_t type, float m11, float m12, float m21, float m22, float dx, float dy,
        std::int64_t mode = -1)
    {
        std::vector<std::uint8_t> bytes;
        for (float value : {m11, m12, m21, m22, dx, dy})
            putFloat(bytes, value);
        if (mode >= 0)
            put32(bytes, mode);
        return raw(type, bytes);
    }
    // EMR_EXTTEXTOUTW at (x, y) with no advances.
    Emf &text(int x, int y, const std::u16string &text, std::uint32_t options = 0)
    {
        std::vector<std::uint8_t> bytes(16, 0); // bounds
        put32(bytes, 1);                        // compatible graphics mode
        putFloat(bytes, 1);
        putFloat(bytes, 1);
        put32(bytes, x);
        put32(bytes, y);
        put32(bytes, static_cast<std::int64_t>(text.size()));
        put32(bytes, 36 + 40); // string offset from the record start
        put32(bytes, options);
        for (int i = 0; i < 4; ++i)
            put32(bytes, 0); // rectangle
        put32(bytes, 0);     // no advances
        for (char16_t unit : text)
            put16(bytes, unit);
        return raw(84, bytes);
    }

    // The whole file; the frame in hundredths of a millimetre on a 96 dpi reference device.
    std::vector<std::uint8_t> build(int frameRight, int frameBottom) const
    {
        std::vector<std::uint8_t> out;
        const std::int64_t devicePixels = 960;
        const std::int64_t deviceMillimetres = 254;
        put32(out, 1);
        put32(out, 88);
        for (std::int64_t v :
            {std::int64_t {0}, std::int64_t {0}, std::int64_t {frameRight} * 96 / 2540 - 1,
                std::int64_t {frameBottom} * 96 / 2540 - 1})
            put32(out, v); // bounds
        for (std::int64_t v : {0, 0, frameRight, frameBottom})
            put32(out, v); // frame
        put32(out, 0x464D4520);
        put32(out, 0x10000);
        put32(out, static_cast<std::int64_t>(88 + m_records.size() + 20));
        put32(out, m_count + 2);
        put16(out, 64); // handles
        put16(out, 0);
        put32(out, 0); // description
        put32(out, 0);
        put32(out, 0); // palette entries
        put32(out, devicePixels);
        put32(out, devicePixels);
        put32(out, deviceMillimetres);
        put32(out, deviceMillimetres);
        out.insert(out.end(), m_records.begin(), m_records.end());
        for (std::int64_t v : {14, 20, 0, 16, 20})
            put32(out, v); // end of file
        return out;
    }

private:
    std::vector<std::uint8_t> m_records;
    std::int64_t m_count = 0;
};

} // namespace metafile_test
