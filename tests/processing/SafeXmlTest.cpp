/*
 * Feeds the guarded XML readers text, files and binary blobs, and checks what they accept, what
 * they refuse and what they log. Small helpers build documents of a chosen depth, and a table of
 * them goes through checkText, which answers with a verdict. Accepted documents are compared with
 * what JUCE's own parser makes of them, or parsed on a thread with a small stack, where a wrong
 * verdict would show as a crash. Refusal by the file and container readers shows as a null
 * pointer. The log capture has to exist before the reader is called, so that the messages about a
 * refusal can be checked too.
 */
#include "common/LogCapture.h"
#include "processing/SafeXml.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using qolt::SafeXml::Verdict;

namespace
{
// The space is reserved up front, so that 20000 copies of "<a>" (60000 bytes, 60016 with the
// margin) do not make the string grow again and again. Zero times gives an empty string.
juce::String repeat (const juce::String& text, int times)
{
    juce::String out;
    out.preallocateBytes ((size_t) (text.getNumBytesAsUTF8() * (size_t) times + 16));
    for (int i = 0; i < times; ++i)
        out << text;
    return out;
}

/** A document nested `levels` deep, closed properly. */
juce::String nested (int levels)
{
    // Two levels give "<a><a></a></a>": the openers all come first, so the depth peaks at exactly
    // `levels` in the middle of the text.
    return repeat ("<a>", levels) + repeat ("</a>", levels);
}

/** The favourites file as written by hand, with the closing tags of a long flat list
    lost (each element then nests in the one before). */
juce::String favouritesWithLostClosingTags (int entries)
{
    // The Favorites element is itself a level, so n entries reach depth n + 1: 60 entries stop at
    // 61 and pass the limit of 64, 2000 entries do not. No closing tag is written at all, not even
    // for Favorites.
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Favorites>\n");
    for (int i = 0; i < entries; ++i)
        text << "  <Preset group=\"User Presets\" name=\"Take " << i << "\">\n";
    return text;
}

struct TextCase
{
    // Printed when the row's expectation fails, which is the only way to tell which document of
    // the table was misjudged.
    const char* name;
    juce::String text;
    Verdict expected;
};

class TempFolder
{
public:
    // The random 64-bit suffix keeps runs that share the temp directory out of each other's files.
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("SafeXmlTest-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
    }
    // Links are not followed by default when deleting, so a link a test has put here is removed
    // without touching what it points to.
    ~TempFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

// Returns null when the parser rejects the text. The caller blocks until the parse is over, so the
// call behaves like a plain parseXML with less stack.
std::unique_ptr<juce::XmlElement> parseOnSmallStack (const juce::String& text)
{
    // The framework's parser recurses once or twice per level: on a 256 kB stack a few
    // thousand levels are enough to crash, so an accepted document that is in truth
    // deep would end this test.
    struct Parser : juce::Thread
    {
        explicit Parser (const juce::String& t) : juce::Thread ("SafeXmlParse", 256 * 1024), text (t) {}
        void run() override { result = juce::parseXML (text); }
        juce::String text;
        std::unique_ptr<juce::XmlElement> result;
    } parser (text);

    parser.startThread();
    // -1 waits without a time limit. The wait also makes the next line sound: the thread has
    // ended, so `result` can be read without a lock and the Parser can be destroyed.
    parser.waitForThreadToExit (-1);
    // The move has to be spelled out, because `result` is a member of a local object and a
    // unique_ptr cannot be copied.
    return std::move (parser.result);
}

// An element without children counts 1, so "<r><a/></r>" gives 2. JUCE keeps text as a child
// element of its own, so "<r>x</r>" gives 2 as well.
int depthOf (const juce::XmlElement& element)
{
    int deepest = 0;
    for (auto* child : element.getChildIterator())
        deepest = juce::jmax (deepest, depthOf (*child));
    return deepest + 1;
}
} // namespace

TEST (SafeXml, ScanAcceptsTheFormatsAndRefusesDeepOrDeclaringDocuments)
{
    // Verdict::ok means only that the scan found nothing to refuse, not that the document is well
    // formed: the empty text and the 60 unclosed favourites get it too. The limit lies between the
    // rows with 64 and 65 levels. The rows with an entity name show that text after an ampersand
    // cannot hide depth: if the 200 closers there were believed, the first would end <r> and the
    // 200 openers after them would count as trailing text, yet tooDeep is expected.
    const std::vector<TextCase> cases = {
        { "empty", "", Verdict::ok },
        { "state", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Lumar pluginName=\"Corvan\"><PARAM id=\"paramSpeed\" value=\"0.5\"/>"
                   "<PRESET group=\"\" name=\"\" modified=\"0\"/><Scale root=\"0\" type=\"5\"/></Lumar>", Verdict::ok },
        { "64 levels", nested (64), Verdict::ok },
        { "65 levels", nested (65), Verdict::tooDeep },
        { "20000 levels", nested (20000), Verdict::tooDeep },
        { "20000 unclosed", repeat ("<a>", 20000), Verdict::tooDeep },
        { "self-closing do not nest", "<r>" + repeat ("<a/>", 20000) + "</r>", Verdict::ok },
        { "siblings do not nest", "<r>" + repeat ("<a></a>", 20000) + "</r>", Verdict::ok },
        { "favourites lost closing tags", favouritesWithLostClosingTags (2000), Verdict::tooDeep },
        { "favourites 60 lost", favouritesWithLostClosingTags (60), Verdict::ok },
        { "tags inside a comment", "<r><!--" + repeat ("<a>", 200) + "--></r>", Verdict::ok },
        { "tags inside CDATA", "<r><![CDATA[" + repeat ("<a>", 200) + "]]></r>", Verdict::ok },
        { "tags inside a processing instruction", "<r><?pi " + repeat ("<a>", 200) + "?></r>", Verdict::ok },
        { "tags inside an attribute", "<r x=\"" + repeat ("<a>", 200) + "\"></r>", Verdict::ok },
        { "tags after the document element", "<r/>" + repeat ("<a>", 200), Verdict::ok },
        { "a stray quote does not hide tags", "<r><a \"" + repeat ("<a>", 200) + "\"></r>", Verdict::tooDeep },
        { "mismatched closers still close", "<r>" + repeat ("<a></b>", 200) + "</r>", Verdict::ok },
        { "an entity name holding tags", "<r>&" + repeat ("<a>", 200) + ";</r>", Verdict::tooDeep },
        { "an entity name holding closers", "<r>&" + repeat ("</a>", 200) + ";" + repeat ("<a>", 200) + "</r>", Verdict::tooDeep },
        { "an entity swallowing a quote", "<r x=\"&" + juce::String (";\">") + repeat ("<a>", 200) + "\"></r>", Verdict::tooDeep },
        { "entity declarations", "<!DOCTYPE r [<!ENTITY e \"&e;\">]><r>&e;</r>", Verdict::declaresEntities },
        { "an external document type", "<!DOCTYPE r SYSTEM \"/dev/zero\"><r>&x;</r>", Verdict::declaresEntities },
        { "a document type after the header and a comment",
          "<?xml version=\"1.0\"?>\n<!-- c --><!DOCTYPE r SYSTEM \"/dev/zero\"><r>&x;</r>", Verdict::declaresEntities },
        { "a document type in lower case", "<!doctype r SYSTEM \"/dev/zero\"><r/>", Verdict::declaresEntities },
        { "an entity declaration in place of an element", "<r><!ENTITY e \"x\"></r>", Verdict::declaresEntities },
        { "a document type in place of an element", "<r><a/><!DOCTYPE r SYSTEM \"/dev/zero\"></r>", Verdict::declaresEntities },
        { "declarations inside a comment", "<r><!-- <!DOCTYPE r SYSTEM \"/dev/zero\"> <!ENTITY e \"x\"> --></r>", Verdict::ok },
        { "declarations inside a comment before the element", "<!-- <!DOCTYPE r> --><r/>", Verdict::ok },
        { "declarations inside CDATA", "<r><![CDATA[<!DOCTYPE r [<!ENTITY e \"x\">]>]]></r>", Verdict::ok },
        { "declarations inside an attribute", "<r name=\"&lt;!DOCTYPE or <!ENTITY\" x='<!DOCTYPE r>'/>", Verdict::ok },
        { "declarations in text", "<r>about &lt;!DOCTYPE and &lt;!ENTITY&gt;</r>", Verdict::ok },
        { "hex reference at the end", "<r>&#x", Verdict::malformed },
        { "hex reference closed", "<r>&#x41;</r>", Verdict::ok },
        { "processing instruction before text", "<r><?pi?>x</r>", Verdict::malformed },
        { "processing instruction before an element", "<r><?pi?><a/></r>", Verdict::ok },
    };

    // EXPECT rather than ASSERT, so that one wrong verdict does not hide the rows after it.
    for (const auto& c : cases)
        EXPECT_EQ (qolt::SafeXml::checkText (c.text), c.expected) << c.name;
}

TEST (SafeXml, AcceptedDocumentsParseAsBefore)
{
    // Holds things that a guard could trip over although they are harmless: a value "nan", a
    // DOCTYPE inside a comment and a tag inside CDATA.
    const juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lumar a=\"1\"><PARAM id=\"x\" value=\"nan\"/><!-- c <!DOCTYPE --><b><![CDATA[<z>]]></b></Lumar>");
    auto guarded = qolt::SafeXml::parseText (text, "test");
    auto plain = juce::parseXML (text);
    // Both pointers are dereferenced below, so a null has to end the test here.
    ASSERT_NE (guarded, nullptr);
    ASSERT_NE (plain, nullptr);
    // With false the order of the attributes must match as well, not just their names and values.
    EXPECT_TRUE (guarded->isEquivalentTo (plain.get(), false));
}

TEST (SafeXml, TokenSoupNeverGetsDeepPastTheScan)
{
    // Random mixtures of the constructs the parser treats specially: every document
    // the scan accepts is parsed on a small stack, and what comes out is no deeper than
    // the limit.
    const juce::StringArray tokens { "<a>", "</a>", "<a/>", "<a x=\"1\">", "\"", "'", "&", ";", "&#x", "&#1", "&amp;",
                                     "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "<", ">", "/", "=", " ", "x",
                                     "<!X", "&lt;", "\xc3", "\xe2\x82\xac" };
    // The fixed seed produces the same 300 documents on each run, so the document number in a
    // failure message can be reproduced.
    juce::Random random (25);

    // Counted because the loop alone proves little: a scan that refused everything would never
    // reach the parser and would still pass it.
    int accepted = 0, refused = 0;

    for (int document = 0; document < 300; ++document)
    {
        // Openings outweigh closings by a varying margin: some documents stay shallow,
        // others would be hundreds of levels deep.
        const int openPercent = 10 + random.nextInt (25);
        juce::String text ("<r>");
        const int length = 2000 + random.nextInt (6000);
        for (int i = 0; i < length; ++i)
        {
            // With openPercent at 34, picks 0 to 33 open an element, 34 to 43 close one and 44 to
            // 99 take a random token from the table. At 10, the lowest value, openers and closers
            // are equally likely before the table adds its own.
            const int pick = random.nextInt (100);
            text << (pick < openPercent ? juce::String ("<a>")
                     : pick < openPercent + 10 ? juce::String ("</a>")
                     : tokens[random.nextInt (tokens.size())]);
        }

        // Any verdict but ok counts as refused, so a cut-off character reference lands here as
        // well as excessive depth.
        if (qolt::SafeXml::checkText (text) != Verdict::ok)
        {
            ++refused;
            continue;
        }

        ++accepted;
        // The parser may still return null for a document the scan let through; then surviving the
        // parse is the whole check. The limit is raised by one because text inside an element at
        // the deepest permitted level is a child node, which depthOf counts as a further level.
        if (auto parsed = parseOnSmallStack (text))
            EXPECT_LE (depthOf (*parsed), qolt::SafeXml::maximumDepth + 1) << "document " << document;
    }

    // Both sides of the limit were exercised.
    EXPECT_GT (accepted, 20);
    EXPECT_GT (refused, 20);
}

TEST (SafeXml, FilesAreReadOnlyWhenRegularAndSmall)
{
    TempFolder temp;
    const auto good = temp.folder.getChildFile ("good.xml");
    ASSERT_TRUE (good.replaceWithText ("<r><p/></r>"));

    const auto fifo = temp.folder.getChildFile ("fifo.xml");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto zero = temp.folder.getChildFile ("zero.xml");
    // Together with link.xml below this separates two cases: a link is accepted when it leads to a
    // regular file, and refused when it leads to a device.
    ASSERT_EQ (symlink ("/dev/zero", zero.getFullPathName().toRawUTF8()), 0);

    const auto linkToGood = temp.folder.getChildFile ("link.xml");
    ASSERT_EQ (symlink (good.getFullPathName().toRawUTF8(), linkToGood.getFullPathName().toRawUTF8()), 0);

    const auto big = temp.folder.getChildFile ("big.xml");
    {
        // The block closes the stream, and so flushes it, before the file is read.
        juce::FileOutputStream out (big);
        out << "<r>";
        const juce::String line ("<p name=\"padding padding padding padding padding padding\"/>\n");
        // Running while the position is still at or below the limit puts the file past it even
        // before the closing tag. The document is complete and shallow, so size is the only ground
        // for refusing it.
        while (out.getPosition() <= qolt::SafeXml::maximumFileBytes)
            out << line;
        out << "</r>";
    }

    const auto deep = temp.folder.getChildFile ("deep.xml");
    ASSERT_TRUE (deep.replaceWithText (nested (20000)));

    // Has to start before the first parseFile call: refusals are logged once per file, so a
    // message missed here would not come again.
    testlog::ScopedLogCapture log;

    EXPECT_NE (qolt::SafeXml::parseFile (good), nullptr);
    EXPECT_NE (qolt::SafeXml::parseFile (linkToGood), nullptr);
    EXPECT_EQ (qolt::SafeXml::parseFile (fifo), nullptr); // would block for good if opened
    EXPECT_EQ (qolt::SafeXml::parseFile (zero), nullptr); // would read for ever
    EXPECT_EQ (qolt::SafeXml::parseFile (big), nullptr);
    EXPECT_EQ (qolt::SafeXml::parseFile (deep), nullptr);
    EXPECT_EQ (qolt::SafeXml::parseFile (temp.folder.getChildFile ("missing.xml")), nullptr);

    for (const auto& name : { "fifo.xml", "zero.xml", "big.xml", "deep.xml" })
        EXPECT_TRUE (log.contains (name)) << name;
    // A file that does not exist also gives null, but it is an ordinary situation and must leave
    // no message.
    EXPECT_FALSE (log.contains ("missing.xml"));

    // Once per file: a second refusal of the same unchanged file is not logged again.
    const int lines = log.messages().size();
    EXPECT_EQ (qolt::SafeXml::parseFile (deep), nullptr);
    EXPECT_EQ (qolt::SafeXml::parseFile (fifo), nullptr);
    EXPECT_EQ (log.messages().size(), lines);

    // Nothing was changed or removed.
    struct stat info {};
    // lstat looks at the entry itself. For zero.xml, stat would follow the link and describe
    // /dev/zero, so the check for a link would fail.
    ASSERT_EQ (lstat (fifo.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    ASSERT_EQ (lstat (zero.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISLNK (info.st_mode));
    EXPECT_EQ (deep.loadFileAsString(), nested (20000));
}

TEST (SafeXml, BinaryContainerReadsAsTheFrameworkWritesIt)
{
    juce::XmlElement state ("Lumar");
    state.setAttribute ("pluginName", "Corvan");
    state.createNewChildElement ("PARAM")->setAttribute ("value", "0.5");

    juce::MemoryBlock block;
    // Produces the layout that the rest of this test damages: four bytes of mark, four bytes of
    // length, both little-endian, then the UTF-8 text and a zero byte.
    juce::AudioProcessor::copyXmlToBinary (state, block);

    auto parsed = qolt::SafeXml::parseBinaryContainer (block.getData(), (int) block.getSize());
    ASSERT_NE (parsed, nullptr);
    EXPECT_TRUE (parsed->isEquivalentTo (&state, false));

    // The framework's own rules: too short, wrong mark, length 0 or with its top bit set.
    EXPECT_EQ (qolt::SafeXml::parseBinaryContainer (block.getData(), 8), nullptr);
    // Each kind of damage is done to a fresh copy, so that only one thing is wrong at a time and
    // `block` stays intact for the cuts below.
    auto damaged = block;
    static_cast<char*> (damaged.getData())[0] = 'X';
    EXPECT_EQ (qolt::SafeXml::parseBinaryContainer (damaged.getData(), (int) damaged.getSize()), nullptr);
    damaged = block;
    // Bits 32 to 63 are bytes 4 to 7, the whole length field.
    damaged.setBitRange (32, 32, 0);
    EXPECT_EQ (qolt::SafeXml::parseBinaryContainer (damaged.getData(), (int) damaged.getSize()), nullptr);
    damaged = block;
    // Byte 7 is the highest byte of the little-endian length, so 0x80 sets its top bit, which
    // makes the value negative when read as a signed int.
    static_cast<juce::uint8*> (damaged.getData())[7] = 0x80;
    EXPECT_EQ (qolt::SafeXml::parseBinaryContainer (damaged.getData(), (int) damaged.getSize()), nullptr);

    // A length beyond the data is cut to the data, as the framework does.
    for (int cut = 1; cut < 12; ++cut)
    {
        // A cut of 1 takes away only the final zero byte; larger cuts eat into the end of the
        // text. No outcome is written down for either: the framework's own reader decides, and
        // ours must agree on null or not null and on the content.
        auto truncated = block;
        truncated.setSize (block.getSize() - (size_t) cut);
        auto ours = qolt::SafeXml::parseBinaryContainer (truncated.getData(), (int) truncated.getSize());
        auto theirs = juce::AudioProcessor::getXmlFromBinary (truncated.getData(), (int) truncated.getSize());
        ASSERT_EQ (ours != nullptr, theirs != nullptr) << cut;
        if (ours != nullptr)
            EXPECT_TRUE (ours->isEquivalentTo (theirs.get(), false)) << cut;
    }

    // 20,000 levels are refused before parsing.
    juce::MemoryOutputStream deep;
    const auto text = nested (20000);
    deep.writeInt (0x21324356);
    // The length includes the closing zero: 20000 times "<a>" and "</a>" are 140000 bytes, so
    // 140001 is written.
    deep.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    deep << text;
    deep.writeByte (0);
    testlog::ScopedLogCapture log;
    EXPECT_EQ (qolt::SafeXml::parseBinaryContainer (deep.getData(), (int) deep.getDataSize()), nullptr);
    // A null alone could also come from a failed parse; the message shows that the depth was the
    // reason.
    EXPECT_TRUE (log.contains ("nested deeper"));
}

TEST (SafeXml, TextThatIsNotUtf8IsRefusedBeforeTheParserLoopsOnIt)
{
    // A lone continuation byte decodes as one character but steps back as two: the
    // framework's quoted-string reader then reads the same characters for ever. Raw
    // bytes like these come from a damaged host state.
    const std::string bytes[] {
        // The literals are split after \x1f and \x96 because a hex escape takes in every hex digit
        // that follows: "\x1fa" would be read as one escape. The other rows put a stray
        // continuation byte in an attribute and in element text, and use a five-byte sequence, a
        // form UTF-8 does not allow.
        std::string ("<Lumar><PARAM id=\"paramSpeed\" value=\"0.74\x17\x1f" "a\xa3\xa6\x86\xd0\xbf\xbd\xaf\x96" "9,K2\"/></Lumar>"),
        std::string ("<Lumar><PARAM value=\"a\x80\"/></Lumar>"),
        std::string ("<Lumar>text a\xbf more</Lumar>"),
        std::string ("<Lumar><PARAM value=\"\xf8\x88\x80\x80\x80\"/></Lumar>"),
    };

    for (const auto& xml : bytes)
    {
        juce::MemoryOutputStream blob;
        blob.writeInt (0x21324356);
        blob.writeInt ((int) xml.size() + 1);
        // Written as raw bytes, since a detour through juce::String could alter the invalid
        // sequences under test.
        blob.write (xml.data(), xml.size());
        blob.writeByte (0);

        // Run where a hang ends the test with a failure rather than stopping the suite.
        struct Reader : juce::Thread
        {
            explicit Reader (const juce::MemoryOutputStream& b) : juce::Thread ("SafeXmlRead"), data (b.getData(), b.getDataSize()) {}
            void run() override
            {
                result = qolt::SafeXml::parseBinaryContainer (data.getData(), (int) data.getSize());
                // Set only after the reader has returned. `result` is null from the start, so a
                // null by itself would not show that the call was completed.
                finished = true;
            }
            juce::MemoryBlock data;
            std::unique_ptr<juce::XmlElement> result;
            std::atomic<bool> finished { false };
        } reader (blob);

        reader.startThread();
        ASSERT_TRUE (reader.waitForThreadToExit (5000)) << "still reading after 5 s: " << juce::String (juce::CharPointer_UTF8 (xml.c_str())).toStdString();
        EXPECT_TRUE (reader.finished.load());
        EXPECT_EQ (reader.result, nullptr);
    }

    // Valid multi-byte text still reads.
    const std::string valid ("<Lumar name=\"\xc3\xa9t\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xa4\"/>");
    // The name holds characters of two, three and four bytes, so a check that simply refused bytes
    // above 0x7f would fail here.
    juce::MemoryOutputStream blob;
    blob.writeInt (0x21324356);
    blob.writeInt ((int) valid.size() + 1);
    blob.write (valid.data(), valid.size());
    blob.writeByte (0);
    auto parsed = qolt::SafeXml::parseBinaryContainer (blob.getData(), (int) blob.getDataSize());
    ASSERT_NE (parsed, nullptr);
    // CharPointer_UTF8 is needed because juce::String takes a bare char pointer to be ASCII.
    EXPECT_EQ (parsed->getStringAttribute ("name"), juce::String (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xa4")));
}
