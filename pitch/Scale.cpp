/*
 * Derives a 12-bit note mask from a scale type and root, and converts scales to and from XML.
 * Reading a built-in type rebuilds its mask instead of loading it.
 */
#include "pitch/Scale.h"

// Masks are for root C: 0xAB5 sets bits 0, 2, 4, 5, 7, 9 and 11, the C major notes. Custom has no
// pattern and gives 0.
uint16_t Scale::patternFor (uint8_t t) noexcept
{
    switch (t)
    {
        case Major: return 0xAB5;
        case Minor: return 0x5AD;
        case HarmonicMinor: return 0x9AD;
        case MajorPentatonic: return 0x295;
        case MinorPentatonic: return 0x4A9;
        case Chromatic: return 0xFFF;
        default: return 0;
    }
}

void Scale::updateScaleMask() noexcept
{
    if (type == Chromatic)
    {
        notes = 0xFFF;
    }
    else if (type < Chromatic)
    {
        const uint32_t p = patternFor (type);
        const uint32_t r = root % 12u;
        // Rotates within 12 bits, so notes pushed past B wrap round to C: major with root 7 turns
        // 0xAB5 into 0xAD5, which has F sharp in place of F.
        notes = (uint16_t) (((p << r) | (p >> (12u - r))) & 0xFFFu);
    }
}

std::unique_ptr<juce::XmlElement> Scale::toXml() const
{
    auto e = std::make_unique<juce::XmlElement> ("Scale");
    e->setAttribute ("root", (int) root);
    e->setAttribute ("type", (int) type);
    // Other types can be rebuilt from root and type.
    if (type == Custom)
        e->setAttribute ("notes", (int) notes);
    return e;
}

Scale Scale::fromXml (const juce::XmlElement& element)
{
    Scale s;
    s.root = (uint8_t) (element.getIntAttribute ("root", 0) & 0xFF);
    if (s.root >= 12)
        s.root = 0;

    s.type = (uint8_t) (element.getIntAttribute ("type", 0) & 0xFF);

    if (s.type < Chromatic)
        s.updateScaleMask();
    else if (s.type == Chromatic)
        s.notes = 0xFFF;
    else if (s.type == Custom)
        s.notes = (uint16_t) (element.getIntAttribute ("notes", 0) & 0xFFF);
    else
    {
        s.type = Chromatic;
        s.notes = 0xFFF;
    }

    return s;
}

const juce::XmlElement* Scale::findScaleElement (const juce::XmlElement& state)
{
    for (auto* child : state.getChildIterator())
        if (child->getTagName().equalsIgnoreCase ("Scale"))
            return child;
    return nullptr;
}
