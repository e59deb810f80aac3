#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>

/** The allowed pitch classes: a 12-bit note mask (bit k = k semitones above C), the key
    root (0-11) and the scale type. A plain four-byte value; packs into 32 bits so it can
    be published atomically. */
struct Scale
{
    enum Type : uint8_t
    {
        Major = 0,
        Minor,
        HarmonicMinor,
        MajorPentatonic,
        MinorPentatonic,
        Chromatic,
        Custom
    };

    uint16_t notes = 0xFFF;
    uint8_t root = 0;
    uint8_t type = Chromatic;

    Scale() = default;
    Scale (uint8_t rootNote, uint8_t scaleType, uint16_t customNotes = 0)
        : notes (customNotes), root (rootNote), type (scaleType)
    {
        updateScaleMask();
    }

    /** Recomputes `notes` from `type` and `root` (types 0-5; Custom keeps its mask). */
    void updateScaleMask() noexcept;

    /** True when the pitch class of `note` (taken modulo 12, non-negative) is allowed. */
    bool isNoteEnabled (int note) const noexcept { return ((notes >> (((note % 12) + 12) % 12)) & 1) != 0; }

    bool operator== (const Scale& o) const noexcept { return notes == o.notes && root == o.root && type == o.type; }
    bool operator!= (const Scale& o) const noexcept { return ! operator== (o); }

    /** The "Scale" element: root, type and, for Custom only, notes. */
    std::unique_ptr<juce::XmlElement> toXml() const;

    /** Builds a scale from a "Scale" element's attributes (absent attributes count as 0;
        roots of 12 or more read as 0; unknown types read as Chromatic). */
    static Scale fromXml (const juce::XmlElement& element);

    /** Finds the first child called "Scale" (ignoring case); null when absent. */
    static const juce::XmlElement* findScaleElement (const juce::XmlElement& state);

    uint32_t pack() const noexcept { return (uint32_t) notes | ((uint32_t) root << 16) | ((uint32_t) type << 24); }
    static Scale unpack (uint32_t packed) noexcept
    {
        Scale s;
        s.notes = (uint16_t) (packed & 0xFFFF);
        s.root = (uint8_t) ((packed >> 16) & 0xFF);
        s.type = (uint8_t) (packed >> 24);
        return s;
    }

    static uint16_t patternFor (uint8_t type) noexcept;
};
