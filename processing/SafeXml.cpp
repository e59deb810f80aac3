#include "processing/SafeXml.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qolt
{
namespace
{
//==============================================================================
/* Walks the text exactly as juce::XmlDocument tokenises it (the same character
   classes, the same skipping of white space, comments and processing instructions,
   the same entity consumption), but keeps only a count of the open elements where the
   parser recurses. Any difference from the parser must make the count larger, never
   smaller; where the parser would stop for lack of input, the scan stops too and the
   document passes (the parser then fails on its own). */
class NestingScan
{
public:
    NestingScan (juce::String::CharPointerType text, int limit, int baseDepth, int entityLevel) noexcept
        : input (text), depthLimit (limit), depth (baseDepth), level (entityLevel)
    {
    }

    SafeXml::Verdict scanDocument()
    {
        if (input.isEmpty())
            return SafeXml::Verdict::ok;

        skipNextWhiteSpace();
        if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<?xml"), 5) == 0)
        {
            auto headerEnd = juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));
            if (headerEnd.isEmpty())
                return SafeXml::Verdict::ok;

            input = headerEnd + 2;
            skipNextWhiteSpace();
        }

        // The parser reads a document type only here, before the document element.
        if (isDeclaration (input))
            return SafeXml::Verdict::declaresEntities;

        return scanElements (false);
    }

    /** The parser's `while (readNextElement (true))` over an entity's replacement text. */
    SafeXml::Verdict scanEntityElements() { return scanElements (true); }

private:
    enum class Head
    {
        none,        // no element: the enclosing element ends here
        closed,      // an element without children
        open         // an element whose children follow
    };

    static bool isIdentifierChar (juce::juce_wchar c) noexcept
    {
        static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

        if ((int) c >= 0 && (int) c < (int) juce::numElementsInArray (legalChars) * 32)
            return (legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0;

        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    /* A document type or entity declaration begins here: markup the parser would meet
       where it reads a document type or an element (none of the formats has one). The
       same text in a comment, CDATA, an attribute value or character data is never
       looked at here. */
    static bool isDeclaration (juce::String::CharPointerType p) noexcept
    {
        return p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0
               || p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("<!ENTITY"), 8) == 0;
    }

    static juce::String::CharPointerType findEndOfToken (juce::String::CharPointerType p) noexcept
    {
        while (isIdentifierChar (*p))
            ++p;
        return p;
    }

    juce::juce_wchar readNextChar() noexcept
    {
        const auto c = input.getAndAdvance();
        if (c == 0)
        {
            outOfData = true;
            --input;
        }
        return c;
    }

    void skipNextWhiteSpace() noexcept
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();

            if (input.isEmpty())
            {
                outOfData = true;
                return;
            }

            if (*input == '<')
            {
                if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    if (! skipPast (4, "-->"))
                        return;
                    continue;
                }

                if (input[1] == '?')
                {
                    if (! skipPast (2, "?>"))
                        return;
                    continue;
                }
            }

            return;
        }
    }

    /* Steps over an opening of openLength characters and on past the next `close`.
       False, out of data, when nothing closes it. */
    bool skipPast (int openLength, const char* close) noexcept
    {
        input += openLength;
        const auto end = input.indexOf (juce::CharPointer_ASCII (close));
        if (end < 0)
        {
            outOfData = true;
            return false;
        }
        input += end + (int) std::strlen (close);
        return true;
    }

    /* The parser's readEntity, positioned on the '&'. Returns false when the parser
       would read past the end of the text (a hexadecimal reference cut off by the end:
       the parser steps over the terminating zero), which is refused as malformed. A named reference that the parser
       would parse as elements (its text starts with '<') is scanned at the current depth. */
    bool consumeEntity (bool inText, SafeXml::Verdict& verdict)
    {
        ++input;

        if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("amp;"), 4) == 0)
            input += 4;
        else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("quot;"), 5) == 0
                 || input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("apos;"), 5) == 0)
            input += 5;
        else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("lt;"), 3) == 0
                 || input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("gt;"), 3) == 0)
            input += 3;
        else if (*input == '#')
        {
            ++input;

            if (*input == 'x' || *input == 'X')
            {
                ++input;
                int numChars = 0;
                while (input[0] != ';')
                {
                    if (juce::CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++numChars > 8)
                        break;
                    ++input;
                }

                if (input.isEmpty())
                {
                    verdict = SafeXml::Verdict::malformed;
                    return false;
                }
                ++input;
            }
            else if (input[0] >= '0' && input[0] <= '9')
            {
                int numChars = 0;
                for (;;)
                {
                    if (input[0] == 0)
                        return true;
                    if (input[0] == ';' || ++numChars > 12)
                        break;
                    ++input;
                }
                ++input;
            }
        }
        else
        {
            const auto nameStart = input;
            const auto closingSemiColon = input.indexOf ((juce::juce_wchar) ';');

            if (closingSemiColon < 0)
            {
                outOfData = true;
                return true;
            }

            input += closingSemiColon + 1;

            // Without declared entities (refused before the scan) the parser keeps the
            // unknown name as the replacement text.
            if (inText && *nameStart == '<' && nameStart[1] != 0 && nameStart[1] != ';')
            {
                if (level >= 2)
                {
                    verdict = SafeXml::Verdict::tooDeep;
                    return false;
                }

                const juce::String replacement (nameStart, (size_t) closingSemiColon);
                NestingScan inner (replacement.getCharPointer(), depthLimit, depth, level + 1);
                verdict = inner.scanEntityElements();
                if (verdict != SafeXml::Verdict::ok)
                    return false;
            }
        }

        return true;
    }

    bool consumeQuotedString (SafeXml::Verdict& verdict)
    {
        const auto quote = readNextChar();

        while (! outOfData)
        {
            const auto c = readNextChar();
            if (c == quote)
                break;

            --input;

            if (c == '&')
            {
                if (! consumeEntity (false, verdict))
                    return false;
                continue;
            }

            for (;;)
            {
                const auto character = *input;
                if (character == quote)
                {
                    ++input;
                    return true;
                }
                if (character == '&')
                    break;
                if (character == 0)
                {
                    outOfData = true;
                    break;
                }
                ++input;
            }
        }

        return true;
    }

    /* The parser's readNextElement up to its children. */
    Head readElementHead (SafeXml::Verdict& verdict, bool& failed)
    {
        skipNextWhiteSpace();
        if (outOfData || *input != '<')
            return Head::none;

        if (isDeclaration (input))
        {
            verdict = SafeXml::Verdict::declaresEntities;
            failed = true;
            return Head::none;
        }

        ++input;
        auto endOfToken = findEndOfToken (input);
        if (endOfToken == input)
        {
            skipNextWhiteSpace();
            endOfToken = findEndOfToken (input);
            if (endOfToken == input)
                return Head::none;
        }
        input = endOfToken;

        for (;;)
        {
            skipNextWhiteSpace();
            const auto c = *input;

            if (c == '/' && input[1] == '>')
            {
                input += 2;
                return Head::closed;
            }

            if (c == '>')
            {
                ++input;
                return Head::open;
            }

            if (isIdentifierChar (c))
            {
                input = findEndOfToken (input);
                skipNextWhiteSpace();

                if (readNextChar() == '=')
                {
                    skipNextWhiteSpace();
                    const auto next = *input;
                    if (next == '"' || next == '\'')
                    {
                        if (! consumeQuotedString (verdict))
                        {
                            failed = true;
                            return Head::none;
                        }
                        continue;
                    }
                }
            }

            return Head::closed;
        }
    }

    /* Elements and their children, iteratively: depth counts the open elements whose
       children the parser would be reading (each one a level of its recursion). With
       `sequence`, elements are read one after the other until none is found, as the
       parser does with the replacement text of an entity. */
    SafeXml::Verdict scanElements (bool sequence)
    {
        auto verdict = SafeXml::Verdict::ok;
        const int baseDepth = depth;
        bool readingChildren = false; // false: at the parser's readNextElement

        for (;;)
        {
            if (! readingChildren)
            {
                bool failed = false;
                const auto head = readElementHead (verdict, failed);
                if (failed)
                    return verdict;

                if (head == Head::open)
                {
                    if (++depth > depthLimit)
                        return SafeXml::Verdict::tooDeep;
                    readingChildren = true;
                    continue;
                }

                if (head == Head::none)
                {
                    if (depth == baseDepth)
                        return SafeXml::Verdict::ok;
                    --depth; // the enclosing element's children end here
                }

                // An element is complete: back in its parent's children, or at the base.
                if (depth == baseDepth)
                {
                    if (! sequence)
                        return SafeXml::Verdict::ok;
                    continue;
                }

                readingChildren = true;
                continue;
            }

            // The parser's readChildElements of the innermost open element.
            const auto preWhitespaceInput = input;
            skipNextWhiteSpace();

            if (outOfData)
                return SafeXml::Verdict::ok;

            if (*input == '<')
            {
                const auto c1 = input[1];

                if (c1 == '/')
                {
                    const auto closeTag = input.indexOf ((juce::juce_wchar) '>');
                    if (closeTag >= 0)
                        input += closeTag + 1;

                    if (--depth == baseDepth)
                    {
                        if (! sequence)
                            return SafeXml::Verdict::ok;
                        readingChildren = false;
                    }
                    continue;
                }

                if (c1 == '!' && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                {
                    if (! skipPast (9, "]]>"))
                        return SafeXml::Verdict::ok;
                    continue;
                }

                readingChildren = false; // a child element
                continue;
            }

            // A character block.
            input = preWhitespaceInput;
            for (;;)
            {
                const auto c = *input;

                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        if (! skipPast (4, "-->"))
                            return SafeXml::Verdict::ok;
                        continue;
                    }

                    // Back where this round began (a processing instruction followed by
                    // text): the parser would go round for ever.
                    if (input == preWhitespaceInput)
                        return SafeXml::Verdict::malformed;
                    break;
                }

                if (c == 0)
                    return SafeXml::Verdict::ok;

                if (c == '&')
                {
                    if (! consumeEntity (true, verdict))
                        return verdict;
                    if (outOfData)
                        return SafeXml::Verdict::ok;
                    continue;
                }

                ++input;
            }
        }
    }

    juce::String::CharPointerType input;
    const int depthLimit;
    int depth;
    const int level;
    bool outOfData = false;
};

juce::CriticalSection& refusalLogLock()
{
    static juce::CriticalSection lock;
    return lock;
}

/** Makes a string of UTF-8 (or UTF-16 with a byte-order mark) bytes. The framework's
    decoder reads up to three bytes past a multi-byte sequence cut off by the end: the
    bytes are copied with zero padding first. */
juce::String stringFromBytes (const void* data, size_t numBytes, bool detectEncoding)
{
    juce::MemoryBlock padded (numBytes + 8, true);
    if (numBytes > 0)
        padded.copyFrom (data, 0, numBytes);

    if (detectEncoding)
        return juce::String::createStringFromData (padded.getData(), (int) numBytes);

    return juce::String::fromUTF8 (static_cast<const char*> (padded.getData()), (int) numBytes);
}

std::unique_ptr<juce::XmlElement> parseChecked (const juce::String& text, const juce::String& sourceName, const juce::String& logKey)
{
    const auto verdict = SafeXml::checkText (text);
    if (verdict != SafeXml::Verdict::ok)
    {
        SafeXml::logRefusalOnce (sourceName, verdict, logKey);
        return nullptr;
    }

    return juce::parseXML (text);
}

} // namespace

//==============================================================================
juce::String SafeXml::describe (Verdict verdict)
{
    switch (verdict)
    {
        case Verdict::ok:               return "accepted";
        case Verdict::tooDeep:          return "elements nested deeper than " + juce::String (maximumDepth) + " levels";
        case Verdict::declaresEntities: return "it declares a document type or entities";
        case Verdict::malformed:        return "the framework's parser would not finish it";
        case Verdict::tooLarge:         return "larger than " + juce::String (maximumFileBytes / (1024 * 1024)) + " MB";
        case Verdict::notRegularFile:   return "not a regular file";
        case Verdict::unreadable:       return "it cannot be read";
    }
    return {};
}

SafeXml::Verdict SafeXml::checkText (const juce::String& text, int depthLimit)
{
    // Bytes that are not UTF-8 (a lone continuation byte, say) decode as one character
    // but step back as another number of bytes: the parser's readers, and the scan that
    // follows them, would then go over the same characters for ever.
    if (! juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()))
        return Verdict::malformed;

    NestingScan scan (text.getCharPointer(), depthLimit, 0, 0);
    return scan.scanDocument();
}

std::unique_ptr<juce::XmlElement> SafeXml::parseText (const juce::String& text, const juce::String& sourceName)
{
    return parseChecked (text, sourceName, sourceName + "|" + juce::String (text.hashCode64()));
}

SafeXml::Verdict SafeXml::checkFile (const juce::File& file, juce::int64 maximumBytes)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return Verdict::unreadable;
    if (! S_ISREG (info.st_mode))
        return Verdict::notRegularFile;
    if ((juce::int64) info.st_size > maximumBytes)
        return Verdict::tooLarge;
    return Verdict::ok;
}

bool SafeXml::isRegularSmallFile (const juce::File& file)
{
    return checkFile (file) == Verdict::ok;
}

SafeXml::FileSignature SafeXml::FileSignature::of (const juce::File& file)
{
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};

    return { (juce::int64) info.st_mtim.tv_sec, (juce::int64) info.st_mtim.tv_nsec, (juce::int64) info.st_size,
             (juce::int64) info.st_ino };
}

juce::String SafeXml::fileSignature (const juce::File& file)
{
    const auto s = FileSignature::of (file);
    return file.getFullPathName() + "|" + juce::String (s.seconds) + "." + juce::String (s.nanoseconds) + "|"
           + juce::String (s.size) + "|" + juce::String (s.inode);
}

SafeXml::Verdict SafeXml::readRegularFile (const juce::File& file, juce::MemoryBlock& contents, juce::int64 maximumBytes)
{
    contents.reset();
    const auto path = file.getFullPathName();

    // stat() first: a FIFO or device is refused without being opened, so no open blocks
    // and no endless read starts.
    if (const auto verdict = checkFile (file, maximumBytes); verdict != Verdict::ok)
        return verdict;

    // O_NONBLOCK: should the path have become a FIFO since, the open still returns.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Verdict::unreadable;

    struct stat opened {};
    if (::fstat (fd, &opened) != 0 || ! S_ISREG (opened.st_mode))
    {
        ::close (fd);
        return Verdict::notRegularFile;
    }

    // The size may have changed since: read at most one byte more than allowed.
    juce::MemoryBlock buffer ((size_t) juce::jmin (maximumBytes + 1, (juce::int64) opened.st_size + 1));
    size_t total = 0;
    auto verdict = Verdict::ok;

    for (;;)
    {
        if (total == buffer.getSize())
        {
            if ((juce::int64) total > maximumBytes)
            {
                verdict = Verdict::tooLarge;
                break;
            }
            buffer.setSize ((size_t) juce::jmin (maximumBytes + 1, (juce::int64) total * 2 + 4096));
        }

        const auto n = ::read (fd, static_cast<char*> (buffer.getData()) + total, buffer.getSize() - total);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            verdict = Verdict::unreadable;
            break;
        }
        if (n == 0)
            break;
        total += (size_t) n;
    }

    ::close (fd);

    if ((juce::int64) total > maximumBytes)
        verdict = Verdict::tooLarge;

    if (verdict == Verdict::ok)
    {
        buffer.setSize (total);
        contents = std::move (buffer);
    }

    return verdict;
}

std::unique_ptr<juce::XmlElement> SafeXml::parseFile (const juce::File& file)
{
    if (! file.exists())
        return nullptr;

    juce::MemoryBlock contents;
    const auto verdict = readRegularFile (file, contents);
    if (verdict != Verdict::ok)
    {
        logRefusalOnce (file.getFullPathName(), verdict, fileSignature (file));
        return nullptr;
    }

    return parseDocumentBytes (contents.getData(), contents.getSize(), file.getFullPathName(), fileSignature (file));
}

juce::String SafeXml::textFromBytes (const void* data, size_t numBytes)
{
    return stringFromBytes (data, numBytes, true);
}

std::unique_ptr<juce::XmlElement> SafeXml::parseDocumentBytes (const void* data, size_t numBytes,
                                                               const juce::String& sourceName, const juce::String& logKey)
{
    if ((juce::int64) numBytes > maximumFileBytes)
    {
        logRefusalOnce (sourceName, Verdict::tooLarge, logKey);
        return nullptr;
    }

    return parseChecked (stringFromBytes (data, numBytes, true), sourceName, logKey);
}

std::unique_ptr<juce::XmlElement> SafeXml::parseBinaryContainer (const void* data, int sizeInBytes, juce::String* whyNot)
{
    // "VC2!" as juce::AudioProcessor::copyXmlToBinary writes it.
    constexpr juce::uint32 magicXmlNumber = 0x21324356;

    auto refuse = [whyNot] (const juce::String& reason)
    {
        if (whyNot != nullptr)
            *whyNot = reason;
        return nullptr;
    };

    if (whyNot != nullptr)
        whyNot->clear();

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return refuse ("it is not a state container (no \"VC2!\" mark)");

    const auto stringLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (stringLength <= 0)
        return refuse ("its text length is not valid");

    const int available = juce::jmin (sizeInBytes - 8, stringLength);
    if ((juce::int64) available > maximumFileBytes)
    {
        if (whyNot == nullptr)
            logRefusalOnce ("state", Verdict::tooLarge, "state|" + juce::String (available));
        return refuse (describe (Verdict::tooLarge));
    }

    const auto text = stringFromBytes (static_cast<const char*> (data) + 8, (size_t) available, false);
    if (whyNot == nullptr)
        return parseChecked (text, "state", "state|" + juce::String (text.hashCode64()));

    if (const auto verdict = checkText (text); verdict != Verdict::ok)
        return refuse (describe (verdict));

    auto xml = juce::parseXML (text);
    if (xml == nullptr)
        return refuse ("its text is not XML");
    return xml;
}

void SafeXml::logRefusalOnce (const juce::String& what, Verdict verdict, const juce::String& key)
{
    logOnce ("Corvan: refused to read " + what + ": " + describe (verdict), key);
}

void SafeXml::logOnce (const juce::String& line, const juce::String& key)
{
    {
        // Remembers a bounded number of keys: a scan that meets the same damaged file
        // again says nothing more about it.
        static std::set<juce::String> logged;
        const juce::ScopedLock sl (refusalLogLock());
        if (logged.count (key) > 0)
            return;
        if (logged.size() >= 1024)
            logged.clear();
        logged.insert (key);
    }

    juce::Logger::writeToLog (line);
}
} // namespace qolt
