/*
 * Damages valid inputs for fuzz cases by editing byte strings in place. The XML mutators search
 * the raw text instead of parsing it, so they also work on text that an earlier mutation has
 * broken. mutateComponentState() draws one kind of damage and routes the state to the byte
 * mutators, to a replaced private section, or to the XML ones, after which it rebuilds the
 * container around the new length. The random sources are shared by reference along these paths,
 * so adding, dropping or reordering one draw changes what the same seed produces from there on.
 */
#include "tools/fuzz/Mutators.h"
#include "tools/PrivateStateSection.h"
#include "tools/fuzz/FileFingerprints.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fuzz
{
// Mixes run seed, class and index into one number. The + 1 keeps class 0 and index 0 from
// multiplying their constants away, and the arithmetic is unsigned so that overflow simply wraps.
// A changed constant here gives the same seed, class and index a different case.
juce::int64 caseSeed (juce::int64 seed, int cls, int index)
{
    auto x = (juce::uint64) seed * 0x9E3779B97F4A7C15ull + (juce::uint64) (cls + 1) * 0xBF58476D1CE4E5B9ull
             + (juce::uint64) (index + 1) * 0x94D049BB133111EBull;
    // The shifts carry high bits down into the low ones and the odd multiplier carries them up
    // again. Each of these steps is reversible, so two different sums stay different.
    x ^= x >> 31;
    x *= 0xD6E8FEB86659FD39ull;
    x ^= x >> 29;
    return (juce::int64) x;
}

void flipBits (Bytes& b, juce::Random& r)
{
    // An empty string has no index to draw.
    if (b.empty())
        return;
    // One to eight flips. The same bit can be drawn twice and so be restored, which means the
    // bytes may come out unchanged.
    const int n = 1 + r.nextInt (8);
    for (int i = 0; i < n; ++i)
        b[(size_t) r.nextInt ((int) b.size())] ^= (char) (1 << r.nextInt (8));
}

void truncate (Bytes& b, juce::Random& r)
{
    // The new length is 0 to size - 1, so a non-empty string loses at least one byte; an empty one
    // stays empty and uses no draw.
    b.resize (b.empty() ? 0 : (size_t) r.nextInt ((int) b.size()));
}

void insertBytes (Bytes& b, juce::Random& r)
{
    // One time in ten up to 4096 bytes are inserted, otherwise up to 64.
    const int n = r.nextInt (10) == 0 ? 1 + r.nextInt (4096) : 1 + r.nextInt (64);
    Bytes extra;
    for (int i = 0; i < n; ++i)
        extra += (char) r.nextInt (256);
    // The + 1 allows a position just past the last byte, which appends, and also makes an empty
    // string a valid input.
    b.insert ((size_t) r.nextInt ((int) b.size() + 1), extra);
}

void deleteBytes (Bytes& b, juce::Random& r)
{
    if (b.empty())
        return;
    const size_t at = (size_t) r.nextInt ((int) b.size());
    // Takes 1 to 8 or 1 to 64 bytes; erase() stops at the end of the string, so near the end fewer
    // go.
    b.erase (at, (size_t) (1 + r.nextInt (r.nextBool() ? 8 : 64)));
}

namespace
{
/** Opening tags (balanced or not) right after the document element's start tag. */
void deepNesting (Bytes& xml, juce::Random& r, juce::String& what)
{
    static const int depths[] = { 100, 1000, 5000, 20000, 100000 };
    const int depth = depths[r.nextInt (5)];
    const bool balanced = r.nextBool();
    // Skips the XML declaration, then takes the first '<' and the '>' after it. In "<?xml?><P>"
    // the "?>" is at 5, the search starts at 7, the '>' is found at 9 and the tags go in at 10.
    // Text without such a tag gets them at the front.
    auto root = xml.find ('>', xml.find ('<', xml.find ("?>") == Bytes::npos ? 0 : xml.find ("?>") + 2));
    if (root == Bytes::npos)
        root = 0;
    else
        ++root;
    Bytes open, close;
    for (int i = 0; i < depth; ++i)
        open += "<a>";
    if (balanced)
        for (int i = 0; i < depth; ++i)
            close += "</a>";
    // An opening tag is 3 bytes and a closing one 4, so depth 100000 adds 300000 bytes unclosed
    // and 700000 balanced.
    xml.insert (root, open + close);
    what << "nesting " << depth << (balanced ? " balanced" : " unclosed");
}

void hugeAttribute (Bytes& xml, juce::Random& r, juce::String& what)
{
    static const int sizes[] = { 1 << 16, 1 << 20, 4 << 20 };
    const int size = sizes[r.nextInt (3)];
    const char fill = r.nextBool() ? '9' : 'A';
    std::vector<size_t> tags;
    // Only a '<' followed by a letter counts, which leaves out closing tags, declarations and
    // comments.
    for (size_t p = xml.find ('<'); p != Bytes::npos; p = xml.find ('<', p + 1))
        if (p + 1 < xml.size() && std::isalpha ((unsigned char) xml[p + 1]))
            tags.push_back (p);
    if (tags.empty())
        return;
    // Finds the end of the element name, so that "<P a=\"1\">" becomes "<P huge=\"...\" a=\"1\">".
    // When no tag or no such end is found, the text and the description are left as they are.
    auto at = xml.find_first_of (" />", tags[(size_t) r.nextInt ((int) tags.size())] + 1);
    if (at == Bytes::npos)
        return;
    xml.insert (at, " huge=\"" + Bytes ((size_t) size, fill) + "\"");
    what << "attribute of " << size << " bytes";
}

/** "value" (and "val") attributes made non-finite: one, some or all of them. */
void nonFiniteValues (Bytes& xml, juce::Random& r, juce::String& what)
{
    static const char* const tokens[] = { "nan", "-nan", "NaN", "inf", "-inf", "1e999", "-1e999", "nan(0x1)" };
    const char* token = tokens[r.nextInt (8)];
    const int mode = r.nextInt (3); // 0 one, 1 some, 2 all
    std::vector<std::pair<size_t, size_t>> values;
    // The leading space in the keys keeps longer attribute names that merely end in "value" or
    // "val" from matching. A span runs from after the opening quote to the next quote; one that is
    // not closed is left out.
    for (auto key : { " value=\"", " val=\"" })
        for (size_t p = xml.find (key); p != Bytes::npos; p = xml.find (key, p + 1))
        {
            const auto start = p + std::strlen (key);
            const auto end = xml.find ('"', start);
            if (end != Bytes::npos)
                values.push_back ({ start, end });
        }
    // The spans of the second key were appended after those of the first, but the replacement
    // below needs them in text order.
    std::sort (values.begin(), values.end());
    if (values.empty())
        return;
    const size_t chosen = (size_t) r.nextInt ((int) values.size());
    int changed = 0;
    // Goes from the last span to the first because a token rarely has the length of the old value:
    // replacing at 50 leaves a span at 20 valid, while the other order would shift it.
    for (size_t i = values.size(); i-- > 0;)
    {
        // In mode 1 a value is replaced with a chance of one in three, so the reported number can
        // be 0.
        if (mode == 0 ? i != chosen : (mode == 1 && r.nextInt (3) != 0))
            continue;
        xml.replace (values[i].first, values[i].second - values[i].first, token);
        ++changed;
    }
    what << changed << " value(s) \"" << token << "\"";
}

/** Self-closing elements whose "/>" is lost: the elements after them nest. */
void loseClosings (Bytes& xml, juce::Random& r, juce::String& what)
{
    int lost = 0;
    const bool all = r.nextBool();
    // The loop moves p itself. Erasing the slash leaves p on the '>', and a kept "/>" has to be
    // stepped over, or it would be found and drawn for again until it was lost.
    for (size_t p = xml.find ("/>"); p != Bytes::npos; p = xml.find ("/>", p))
    {
        if (all || r.nextInt (4) == 0)
        {
            xml.erase (p, 1);
            ++lost;
        }
        else
            p += 2;
    }
    what << lost << " closings lost";
}

// Overwrites 1 to 16 characters in place, so the length stays the same.
void xmlNoise (Bytes& xml, juce::Random& r)
{
    static const char specials[] = "<>\"'&/=!?;# \t\r\n\0\xff\xc3";
    const int n = 1 + r.nextInt (16);
    // The - 1 leaves out the literal's own terminator but keeps the null byte written inside it.
    // The other branch gives printable ASCII, 32 to 126.
    for (int i = 0; i < n && ! xml.empty(); ++i)
        xml[(size_t) r.nextInt ((int) xml.size())] = r.nextBool() ? specials[r.nextInt ((int) sizeof (specials) - 1)]
                                                                  : (char) (32 + r.nextInt (95));
}
} // namespace

// Choices 5 and 6 find nothing to change in some texts and then return an empty description.
juce::String mutateText (Bytes& text, juce::Random& r)
{
    juce::String what;
    switch (r.nextInt (11))
    {
        case 0: flipBits (text, r); what = "bit flips"; break;
        case 1: truncate (text, r); what = "truncated"; break;
        case 2: insertBytes (text, r); what = "bytes inserted"; break;
        case 3: deleteBytes (text, r); what = "bytes deleted"; break;
        case 4: deepNesting (text, r, what); break;
        case 5: hugeAttribute (text, r, what); break;
        case 6: nonFiniteValues (text, r, what); break;
        case 7: loseClosings (text, r, what); break;
        case 8: xmlNoise (text, r); what = "characters replaced"; break;
        case 9:
            for (int i = 0, n = 2 + r.nextInt (4); i < n; ++i)
                deleteBytes (text, r);
            what = "several spans deleted";
            break;
        // Two to four steps in a row. What nonFiniteValues() reports goes into a throwaway string,
        // since the whole is described as "mixed".
        default:
            for (int i = 0, n = 2 + r.nextInt (3); i < n; ++i)
            {
                juce::String part;
                switch (r.nextInt (4))
                {
                    case 0: flipBits (text, r); break;
                    case 1: insertBytes (text, r); break;
                    case 2: deleteBytes (text, r); break;
                    default: nonFiniteValues (text, r, part); break;
                }
            }
            what = "mixed";
            break;
    }
    return what;
}

// Drawn from a random source of its own (the caller's `extra`), so that adding it leaves
// every other draw of a case as it was.
void addDocumentType (Bytes& xml, juce::Random& r, const juce::String& fifoPath, juce::String& what)
{
    // The external document types do not declare x in the text itself, so resolving it is left to
    // what they name. The cases with internal entities set a reference of their own.
    Bytes doctype, reference = "&x;";
    // Without a path the bound is 5, which keeps the FIFO case out of reach.
    switch (r.nextInt (fifoPath.isEmpty() ? 5 : 6))
    {
        case 0: doctype = "<!DOCTYPE r SYSTEM \"/dev/zero\">"; what << ", external document type /dev/zero"; break;
        case 1: doctype = "<!DOCTYPE r SYSTEM \"/dev/urandom\">"; what << ", external document type /dev/urandom"; break;
        case 2:
            doctype = "<!DOCTYPE r [<!ENTITY % p SYSTEM \"/dev/zero\"> %p;]>";
            what << ", parameter entity from /dev/zero";
            break;
        // Entity a is 10 characters and each of the seven from b to h is ten references to the one
        // before, so &h; stands for 10 * 10^7 = 10^8 characters in a short text.
        case 3:
        {
            doctype = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
            for (char e = 'b'; e <= 'h'; ++e)
            {
                doctype += Bytes ("<!ENTITY ") + e + " \"";
                for (int k = 0; k < 10; ++k)
                    doctype += Bytes ("&") + (char) (e - 1) + ";";
                doctype += "\">";
            }
            doctype += "]>";
            reference = "&h;";
            what << ", entities expanding to 10^8 characters";
            break;
        }
        case 4:
            doctype = "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>";
            reference = "&a;";
            what << ", entities referring to each other";
            break;
        default:
            // Opening a FIFO for reading normally blocks until something opens it for writing.
            mkfifo (fifoPath.toRawUTF8(), 0644);
            doctype = "<!DOCTYPE r SYSTEM \"" + fifoPath.toStdString() + "\">";
            what << ", external document type a FIFO";
            break;
    }

    // A document type has to come after the XML declaration and before the document element.
    const auto declaration = xml.find ("?>");
    xml.insert (declaration == Bytes::npos ? 0 : declaration + 2, doctype);

    // Starts behind the inserted text, since the search would otherwise hit version=" in the
    // declaration. The reference goes to the start of the first attribute value, so a="1" becomes
    // a="&x;1"; without an attribute it is appended.
    auto value = xml.find ("=\"", xml.find ('<', xml.find (doctype) + doctype.size()));
    if (value != Bytes::npos)
        xml.insert (value + 2, reference);
    else
        xml += reference;
}

juce::String makeSpecialFile (const juce::File& file, juce::Random& r)
{
    // mkfifo() and symlink() fail on a path that exists, so the old entry goes first.
    removeEntry (file);
    file.getParentDirectory().createDirectory();
    const auto path = file.getFullPathName().toStdString();
    switch (r.nextInt (6))
    {
        case 0: mkfifo (path.c_str(), 0644); return "a FIFO";
        case 1: (void) symlink ("/dev/zero", path.c_str()); return "a link to /dev/zero";
        case 2: (void) symlink ("/dev/urandom", path.c_str()); return "a link to /dev/urandom";
        // Following this link fails with a loop error instead of reaching a file.
        case 3: (void) symlink (path.c_str(), path.c_str()); return "a link to itself";
        case 4:
        {
            // A FIFO left here by an earlier call makes mkfifo() fail, and the link then simply
            // names the existing one.
            const auto fifo = file.getSiblingFile (".fuzz-fifo").getFullPathName().toStdString();
            mkfifo (fifo.c_str(), 0644);
            (void) symlink (fifo.c_str(), path.c_str());
            return "a link to a FIFO";
        }
        default: file.createDirectory(); return "a folder";
    }
}

//==============================================================================
Bytes privateSectionContent (juce::Random& r, juce::String& what)
{
    using namespace privatesection;
    static const int depths[] = { 2, 100, 1000, 60000, 100000 };
    static const juce::int64 counts[] = { 2, 17, 1000000, 60000000, 0x7fffffff, -1 };
    // Depth and count are drawn before the kind, whether or not that kind uses them. The count
    // comes from the table half the time and is otherwise a full-range int, which may be negative.
    const auto depth = depths[r.nextInt (5)];
    const auto count = r.nextBool() ? counts[r.nextInt (6)] : (juce::int64) r.nextInt();

    switch (r.nextInt (8))
    {
        case 0: what = "private section: a tree nested " + juce::String (depth) + " deep"; return deepTree (depth);
        case 1: what = "private section: arrays nested " + juce::String (depth) + " deep"; return nestedArrays (depth);
        case 2: what = "private section: a property count of " + juce::String (count); return propertyCount (count);
        case 3: what = "private section: an array count of " + juce::String (count); return arrayCount (count);
        case 4: what = "private section: a child count of " + juce::String (count); return childCount (count);
        case 5:
        {
            // "Bypass" of another type (or none known), of a fitting or a huge claimed size.
            const char marker = (char) (r.nextBool() ? 1 + r.nextInt (9) : r.nextInt (256));
            Bytes payload;
            for (int i = 0, n = r.nextInt (17); i < n; ++i)
                payload += (char) r.nextInt (256);
            Bytes encoded;
            // One time in four the count written in front is the one drawn above, which has
            // nothing to do with the 0 to 16 payload bytes.
            if (r.nextInt (4) == 0)
            {
                writeCount (encoded, count);
                encoded += marker;
                encoded += payload;
            }
            else
                encoded = value (marker, payload);
            what = "private section: a value of type " + juce::String ((int) (unsigned char) marker) + " and "
                   + juce::String ((int) payload.size()) + " bytes";
            return tree (identifier, { { "Bypass", encoded } });
        }
        case 6:
        {
            auto flag = bypassFlag (r.nextBool());
            flipBits (flag, r);
            what = "private section: bit flips in the flag";
            return flag;
        }
        default:
        {
            auto flag = bypassFlag (r.nextBool());
            if (r.nextBool())
                truncate (flag, r);
            else
                insertBytes (flag, r);
            what = "private section: the flag cut or lengthened";
            return flag;
        }
    }
}

// Kinds 0 to 3 damage the whole state as bytes, 4 the trailer's size field, 7 the private section,
// and the others the XML. A kind whose precondition fails falls through to the XML part: 4 on a
// short state becomes a text mutation, 7 on one that does not split a non-finite value.
Bytes mutateComponentState (Bytes bytes, juce::Random& r, juce::Random& extra, juce::String& what)
{
    const int kind = r.nextInt (10);

    if (kind < 4)
    {
        switch (kind)
        {
            case 0: flipBits (bytes, r); what = "bit flips"; break;
            case 1: truncate (bytes, r); what = "truncated"; break;
            case 2: insertBytes (bytes, r); what = "bytes inserted"; break;
            default: deleteBytes (bytes, r); what = "bytes deleted"; break;
        }
        return bytes;
    }

    if (kind == 4 && bytes.size() > privatesection::trailerSize)
    {
        // The wrapper's own trailer: its private-data size field.
        static const juce::uint64 sizes[] = { 0xfffffff0ull, 0xffffffffull, 0x100000000ull, ~0ull, 0x7fffffffull };
        juce::uint64 size = r.nextBool() ? sizes[r.nextInt (5)] : (juce::uint64) r.nextInt64();
        // The size field is the first 8 bytes of the trailer and is written in the machine's byte
        // order.
        const auto at = bytes.size() - privatesection::trailerSize;
        std::memcpy (&bytes[at], &size, 8);
        what = "private-data size " + juce::String::toHexString ((juce::int64) size);
        return bytes;
    }

    Bytes pluginPart, data;
    // Only the plug-in's part is reused; the data that was split off gives way to new content.
    if (kind == 7 && privatesection::split (bytes, pluginPart, data))
        return privatesection::join (pluginPart, privateSectionContent (r, what));

    // The product's XML, mutated as text and put back with a correct length.
    if (bytes.size() < 9 || bytes.compare (0, 4, "VC2!") != 0)
        return bytes;
    // The layout is a 4-byte tag, a 4-byte length, the XML with its null byte, and the trailer.
    // The length counts the null, so 101 means 100 characters of XML.
    juce::uint32 length = 0;
    std::memcpy (&length, &bytes[4], 4);
    // The input may already claim too much. A 50-byte state claiming 1000 is cut to 42, which
    // gives 41 bytes of XML and an empty trailer; unclamped, the substr() for the trailer would
    // throw.
    length = juce::jmin (length, (juce::uint32) (bytes.size() - 8));
    Bytes xml = bytes.substr (8, length > 0 ? length - 1 : 0);
    const Bytes trailer = bytes.substr (8 + length);

    switch (kind)
    {
        case 5: deepNesting (xml, r, what); break;
        case 6: hugeAttribute (xml, r, what); break;
        case 7: case 8: nonFiniteValues (xml, r, what); break;
        default: what = "XML " + mutateText (xml, r); break;
    }
    // Even this yes-or-no draw comes from `extra`, so `r` stays in step whatever the outcome.
    if (extra.nextInt (10) == 0)
        addDocumentType (xml, extra, {}, what);

    Bytes out = "VC2!";
    const auto newLength = (juce::uint32) (xml.size() + 1);
    out.append (reinterpret_cast<const char*> (&newLength), 4);
    out += xml;
    out += '\0';
    out += trailer;
    return out;
}
} // namespace fuzz
