/*
 * Pins down LocationPath by parsing short texts, running one operation and comparing the resulting
 * elements. The parser splits a text into a root, directories, parent steps and a last file, and
 * the separator style decides which texts count as roots or parent steps. Most checks flatten the
 * path with describe(), which shows kinds and names but not index, subkind or altName, so tests
 * about those fields read them directly. Container roots do not come from parsing here; they are
 * added with appendElement(). The last test covers LocationPathList, which holds paths made with
 * new.
 */
#include "gp/LocationPath.h"

#include "support/NativePath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "v:C d:Samples f:kick.wav": one token per element, the kind letter, then
// ":" and the name when the name is present (absent names have no colon).
std::string describe(const LocationPath& path)
{
    std::string out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const LocationPathElement& e = path.element(i);
        // The space goes in front of a token, not behind it, so an empty path gives "" and no
        // result ends in a blank.
        if (!out.empty())
            out += ' ';
        switch (e.kind) {
        case kElementVolumeRoot: out += 'v'; break;
        case kElementDirectory: out += 'd'; break;
        case kElementParent: out += 'p'; break;
        case kElementFile: out += 'f'; break;
        case kElementSf2Root: out += "r6"; break;
        case kElementMonolithRoot: out += "r7"; break;
        case kElementGigaRoot: out += "r8"; break;
        case kElementAkaiRoot: out += "r9"; break;
        // A kind outside the list prints '?', so an unexpected element shows up as a mismatch and
        // does not vanish from the text.
        default: out += '?'; break;
        }
        // Null and empty names must stay apart: "a//b" has an empty name in the middle and prints
        // "d:", while the nameless root of "/" prints a bare "v".
        if (!e.name.isNull()) {
            out += ':';
            out += e.name.c_str();
        }
    }
    return out;
}

// Builds v d:Lib r7:drums.qzs d:Kick f:k1.wav. The order matters: append() refuses an absolute
// path and refuses to extend a path that ends in a file, so the head ends in a slash and the tail
// is relative.
LocationPath monolithEntry()
{
    LocationPath path = parsedPath("/Lib/");
    path.appendElement(LocationPathElement(kElementMonolithRoot, "drums.qzs"));
    path.append(parsedPath("Kick/k1.wav"));
    return path;
}

TEST(LocationPathTest, ParsesNativeAndForeignTexts)
{
    // A trailing separator makes the last part a directory, otherwise it is a file. In native
    // style "." and ".." are special only at the start: "./a" drops the dot, but "a/./b" keeps a
    // directory named "." and "a/.." ends in a file named "..".
    const struct {
        // Either a style constant or a plain separator character. With '|' there are no roots or
        // parent steps, so "..|c" gives a directory literally named "..".
        int style;
        // In colon style the first part is the volume, an empty part between two colons is a
        // parent step, and a leading colon makes the path relative. "HD:Samples::kick" thus reads
        // as volume HD, Samples, up one, kick.
        const char* text;
        const char* elements;
    } cases[] = {
        {kStyleNative, "C:\\Samples\\kick.wav", "v:C d:Samples f:kick.wav"},
        {kStyleNative, "c:\\x", "v:C f:x"},
        {kStyleNative, "C:/dir/a.wav", "v:C d:dir f:a.wav"},
        {kStyleNative, "\\\\server\\share\\a.wav", "v d: d:server d:share f:a.wav"},
        {kStyleNative, ".\\a\\b\\", "d:a d:b"},
        {kStyleNative, "..\\a.wav", "p f:a.wav"},
        {kStyleNative, "../x/", "p d:x"},
        {kStyleNative, "a/..", "d:a f:.."},
        {kStyleNative, "./a", "f:a"},
        {kStyleNative, "dir\\sub/file.txt", "d:dir d:sub f:file.txt"},
        {kStyleNative, "/home/u/kick.wav", "v d:home d:u f:kick.wav"},
        {kStyleNative, "/", "v"},
        {kStyleNative, "a//b", "d:a d: f:b"},
        {kStyleNative, "C:", "f:C:"},
        {kStyleNative, "a/./b", "d:a d:. f:b"},
        {kStyleNative, "", ""},
        {kStyleSlash, "/a/b/", "v d:a d:b"},
        {kStyleSlash, "C:\\dir\\a.wav", "v:C d:dir f:a.wav"},
        {kStyleColon, "HD:Samples::kick", "v:HD d:Samples p f:kick"},
        {kStyleColon, ":rel:x", "d:rel f:x"},
        {kStyleColon, "Disk", "v:Disk"},
        {'|', "a|b|c", "d:a d:b f:c"},
        {'|', "..|c", "d:.. f:c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(parsedPath(c.text, c.style)), c.elements);
    }
}

TEST(LocationPathTest, ParsedElementsStartReset)
{
    // equals() also compares index and altName, so two parses of the same text can only be equal
    // if parsing leaves these fields at fixed values.
    const LocationPath path = parsedPath("C:\\a\\b.wav");
    for (int i = 0; i < path.elementCount(); ++i) {
        EXPECT_EQ(path.element(i).index, -1);
        EXPECT_EQ(path.element(i).subkind, 0);
        EXPECT_TRUE(path.element(i).altName.isNull());
    }
}

TEST(LocationPathTest, RendersText)
{
    // Native and slash output start an absolute path with "/" and drop the volume name. Backslash
    // output writes "C:" for the root whatever it was called, so both "/x/y" and "HD:..." come out
    // on C:. Only colon output keeps "HD".
    const struct {
        const char* text;
        int parseStyle;
        int renderStyle;
        // A trailing separator appears only when the last element is a directory, so "/home/u/"
        // keeps its slash and "../a.wav" gets none.
        const char* expected;
    } cases[] = {
        {"C:\\Samples\\kick.wav", kStyleNative, kStyleNative, "/Samples/kick.wav"},
        {"/home/u/", kStyleNative, kStyleNative, "/home/u/"},
        {"..\\a.wav", kStyleNative, kStyleNative, "../a.wav"},
        {".\\a\\b\\", kStyleNative, kStyleNative, "a/b/"},
        {"/home/u/", kStyleNative, kStyleSlash, "/home/u/"},
        {"C:\\Samples\\kick.wav", kStyleNative, '\\', "C:\\Samples\\kick.wav"},
        {"..\\a\\b.wav", kStyleNative, '\\', "..\\a\\b.wav"},
        {"/x/y", kStyleNative, '\\', "C:\\x\\y"},
        {"\\\\server\\share\\a.wav", kStyleNative, '\\', "C:\\\\server\\share\\a.wav"},
        {"HD:Samples::kick", kStyleColon, '\\', "C:\\Samples\\..\\kick"},
        {"HD:Samples::kick", kStyleColon, kStyleColon, "HD:Samples::kick"},
        {"", kStyleNative, kStyleNative, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::string(parsedPath(c.text, c.parseStyle).toText(c.renderStyle).c_str()), c.expected);
    }
}

TEST(LocationPathTest, PosixTextsRoundTrip)
{
    // These texts use forward slashes and name no drive, so nothing is lost on the way through the
    // elements. A text such as "C:\\x" would come back as "/x".
    for (const char* text : {"/", "/a", "/a/", "/a/b/c.wav", "rel/x.wav", "../../up/", "x", "/with space/ü.wav"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(std::string(parsedPath(text).toNativeText().c_str()), text);
    }
}

TEST(LocationPathTest, ContainerRootsRender)
{
    // A container root is written in angle brackets, which tells the archive drums.qzs apart from
    // a directory of that name.
    EXPECT_EQ(std::string(monolithEntry().toNativeText().c_str()), "/Lib/<drums.qzs>/Kick/k1.wav");
}

TEST(LocationPathTest, ClassIsDecidedByTheFirstContainerRoot)
{
    // Builds a path from bare kinds with a dummy name, so that only the kinds and their order can
    // influence the class.
    auto pathOf = [](std::initializer_list<int16_t> kinds) {
        LocationPath path;
        for (int16_t kind : kinds)
            path.appendElement(LocationPathElement(kind, "n"));
        return path;
    };
    // The search runs from the front and stops at the element that decides: monolith before Giga
    // gives the monolith class. Kind 10 ahead of an SF2 root gives the file system class, so the
    // later root is not consulted.
    const struct {
        LocationPath path;
        int locationClass;
    } cases[] = {
        {LocationPath(), kClassEmpty},
        {pathOf({kElementVolumeRoot, kElementDirectory, kElementFile}), kClassFileSystem},
        {pathOf({kElementVolumeRoot, kElementSf2Root, kElementFile}), kClassSf2},
        {pathOf({kElementVolumeRoot, kElementMonolithRoot, kElementGigaRoot}), kClassMonolith},
        {pathOf({kElementGigaRoot}), kClassGiga},
        {pathOf({kElementAkaiRoot, kElementDirectory}), kClassAkai},
        {pathOf({kElementVolumeRoot, 10, kElementSf2Root}), kClassFileSystem},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A path has no short text to show here, so the case number identifies a failure.
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].path.locationClass(), cases[i].locationClass);
    }
}

TEST(LocationPathTest, AbsoluteAndFile)
{
    // An Akai root makes a path absolute by itself, with no volume root in front of it.
    LocationPath akai;
    akai.appendElement(LocationPathElement(kElementAkaiRoot, "E"));
    EXPECT_TRUE(akai.isAbsolute());
    EXPECT_TRUE(parsedPath("/a").isAbsolute());
    EXPECT_TRUE(parsedPath("/a").isFile());
    EXPECT_FALSE(parsedPath("/a/").isFile());
    EXPECT_FALSE(parsedPath("a/b").isAbsolute());
    EXPECT_FALSE(LocationPath().isAbsolute());
    EXPECT_FALSE(LocationPath().isFile());
}

TEST(LocationPathTest, Extension)
{
    // Only the last element is searched, and only if it is a file. The dot in "C:\\a.b\\file"
    // belongs to a directory and does not count, and "a.tar.gz" yields just the part after its
    // last dot.
    const struct {
        const char* text;
        const char* extension; // nullptr: none
    } cases[] = {
        {"C:\\a.b\\file", nullptr},
        {"C:\\x\\file.WAV", "WAV"},
        {"/x.y/", nullptr},
        {"a.tar.gz", "gz"},
        {"name.", ""},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const String ext = parsedPath(c.text).extension();
        if (c.extension)
            EXPECT_EQ(ext, c.extension);
        else
            EXPECT_TRUE(ext.isEmpty());
    }
}

TEST(LocationPathTest, Equality)
{
    // The second argument asks for case-sensitive names: false accepts "A" for "a", true does not.
    EXPECT_TRUE(parsedPath("C:\\A\\x.wav").equals(parsedPath("C:\\a\\X.WAV"), false));
    EXPECT_FALSE(parsedPath("C:\\A\\x.wav").equals(parsedPath("C:\\a\\X.WAV"), true));
    EXPECT_TRUE(LocationPath().equals(LocationPath(), true));
    // A shared beginning is not enough, neither for the list of elements ("/a/b" in "/a/b/c") nor
    // for a single name ("b" in "bc").
    EXPECT_FALSE(parsedPath("/a/b").equals(parsedPath("/a/b/c"), false));
    EXPECT_FALSE(parsedPath("/a/bc").equals(parsedPath("/a/b"), false));

    LocationPath absent = parsedPath("/x");
    LocationPath empty = parsedPath("/x");
    // The root of "/x" has a null name. Setting it to an empty string makes the paths unequal,
    // although neither root shows any characters.
    empty.element(0).name = String("");
    EXPECT_FALSE(absent.equals(empty, false));

    // index and altName take part in the comparison, so two paths that render to the same text can
    // still differ.
    LocationPath indexed = parsedPath("/x");
    indexed.element(1).index = 3;
    EXPECT_FALSE(indexed.equals(parsedPath("/x"), true));
    LocationPath partnered = parsedPath("/x");
    partnered.element(1).altName = String("R");
    EXPECT_FALSE(partnered.equals(parsedPath("/x"), true));
}

TEST(LocationPathTest, Normalize)
{
    // A parent step cancels the directory before it. In "C:\\a\\..\\..\\..\\x" the first one
    // removes a and the other two meet the root and are dropped. A relative path has no root to
    // stop at, so in "a/../../b" the second step stays in front: p f:b. In "a/b/.." the last part
    // was parsed as a file and cancels nothing.
    const struct {
        const char* text;
        const char* elements;
    } cases[] = {
        {"C:\\a\\..\\..\\..\\x", "v:C f:x"},
        {"C:\\a\\b\\..\\..\\x", "v:C f:x"},
        {"C:\\..\\x", "v:C f:x"},
        {"/a/b/../c/", "v d:a d:c"},
        {"../../a/../b", "p p f:b"},
        {"a/../../b", "p f:b"},
        {"a/b/..", "d:a d:b f:.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LocationPath path = parsedPath(c.text);
        path.normalize();
        EXPECT_EQ(describe(path), c.elements);
    }

    LocationPath akai;
    // The Akai root stops parent steps just as a volume root does: r9:E p d:A loses the p.
    akai.appendElement(LocationPathElement(kElementAkaiRoot, "E"));
    akai.append(parsedPath("../A/"));
    akai.normalize();
    EXPECT_EQ(describe(akai), "r9:E d:A");
}

TEST(LocationPathTest, MakeRelativeTo)
{
    const struct {
        const char* target;
        // Each base ends in a separator, so its last part is a directory and counts as a level to
        // climb out of.
        const char* base;
        const char* elements;
    } cases[] = {
        {"C:\\lib\\drums\\kick.wav", "C:\\lib\\patches\\", "p d:drums f:kick.wav"},
        {"C:\\a\\b.wav", "D:\\a\\", "v:C d:a f:b.wav"},
        {"C:\\a\\b.wav", "C:\\a\\", "f:b.wav"},
        {"/home/u/s/k.wav", "/home/u/p/q/", "p p d:s f:k.wav"},
        {"/a/b.wav", "/", "d:a f:b.wav"},
        {"rel/b.wav", "/a/", "d:rel f:b.wav"},
        {"/a/b.wav", "rel/", "v d:a f:b.wav"},
        {"/x/k.wav", "/a/b/", "p p d:x f:k.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        LocationPath path = parsedPath(c.target);
        path.makeRelativeTo(parsedPath(c.base));
        EXPECT_EQ(describe(path), c.elements);
    }
}

// The roots are compared by index too, so 4 against the parsed -1 means nothing is shared and no
// parent steps are made.
TEST(LocationPathTest, MakeRelativeToKeepsAPathWhoseRootDiffersInAnotherField)
{
    LocationPath target = parsedPath("/a/b.wav");
    LocationPath base = parsedPath("/a/");
    base.element(0).index = 4; // same root name, yet not the same root
    target.makeRelativeTo(base);
    EXPECT_EQ(describe(target), "v d:a f:b.wav");
}

TEST(LocationPathTest, AppendRefusesAbsolutePathsAndPathsEndingInAFile)
{
    // A refused append() returns false and leaves the elements alone. The second refusal comes
    // from the path itself: after "b/c.wav" it ends in a file, and nothing may follow a file.
    LocationPath folder = parsedPath("/a/");
    EXPECT_FALSE(folder.append(parsedPath("/b")));
    EXPECT_EQ(describe(folder), "v d:a");
    EXPECT_TRUE(folder.append(parsedPath("b/c.wav")));
    EXPECT_EQ(describe(folder), "v d:a d:b f:c.wav");
    EXPECT_FALSE(folder.append(parsedPath("d/")));
    EXPECT_EQ(describe(folder), "v d:a d:b f:c.wav");

    // Source and target are the same object here, so the copy must be limited to the elements
    // present at the call: one in, two out.
    LocationPath twice = parsedPath("x/");
    EXPECT_TRUE(twice.append(twice));
    EXPECT_EQ(describe(twice), "d:x d:x");
}

TEST(LocationPathTest, SplittingOperations)
{
    // This path has four elements: the root, a, b and c.wav. Counts outside 0 to 4 are clamped, so
    // head(9) gives the whole path, head(-1) gives nothing and withoutFirst(-2) removes nothing.
    const LocationPath path = parsedPath("/a/b/c.wav");
    EXPECT_EQ(describe(path.head(2)), "v d:a");
    EXPECT_EQ(describe(path.head(0)), "");
    EXPECT_EQ(describe(path.head(-1)), "");
    EXPECT_EQ(describe(path.head(9)), "v d:a d:b f:c.wav");
    EXPECT_EQ(describe(path.withoutFirst(1)), "d:a d:b f:c.wav");
    EXPECT_EQ(describe(path.withoutFirst(4)), "");
    EXPECT_EQ(describe(path.withoutFirst(-2)), "v d:a d:b f:c.wav");
    // directory() only drops a trailing file. A path that already ends in a directory comes back
    // unchanged.
    EXPECT_EQ(describe(path.directory()), "v d:a d:b");
    EXPECT_EQ(describe(parsedPath("/a/").directory()), "v d:a");
    EXPECT_EQ(describe(path.fileName()), "f:c.wav");
    EXPECT_EQ(describe(parsedPath("/a/").fileName()), "");

    LocationPath file = path;
    // The first call turns the last element into a directory, so the second finds no file to
    // convert and answers 0.
    EXPECT_EQ(file.fileToDirectory(), 2);
    EXPECT_EQ(describe(file), "v d:a d:b d:c.wav");
    EXPECT_EQ(file.fileToDirectory(), 0);
}

TEST(LocationPathTest, RemoveLast)
{
    const struct {
        const char* text;
        // The root counts as an element: "/a/b/" has three, so 3 empties it and 7 does no more
        // than that. Zero and negative counts remove nothing.
        int n;
        const char* elements;
    } cases[] = {
        {"/a/b.wav", 1, "v d:a f:b.wav"}, // a trailing file is never removed
        {"/a/b/", 1, "v d:a"},
        {"/a/b/", 3, ""},
        {"/a/b/", 7, ""},
        {"/a/b/", 0, "v d:a d:b"},
        {"/a/b/", -1, "v d:a d:b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LocationPath path = parsedPath(c.text);
        path.removeLast(c.n);
        EXPECT_EQ(describe(path), c.elements);
    }
}

TEST(LocationPathTest, ContainerAndInnerPath)
{
    const LocationPath entry = monolithEntry();
    EXPECT_EQ(entry.locationClass(), kClassMonolith);
    // The container root is shown from outside, as the file drums.qzs in /Lib, and what follows it
    // becomes a relative inner path.
    EXPECT_EQ(describe(entry.containerPath()), "v d:Lib f:drums.qzs");
    EXPECT_EQ(describe(entry.innerPath()), "d:Kick f:k1.wav");

    LocationPath akai;
    // With nothing in front of the Akai root there is no host file to name, so the container path
    // keeps the root element as it is.
    akai.appendElement(LocationPathElement(kElementAkaiRoot, "E"));
    EXPECT_EQ(describe(akai.containerPath()), "r9:E");
    EXPECT_EQ(describe(akai.innerPath()), "");

    // Without a container root both halves are empty, not a copy of the whole path.
    EXPECT_TRUE(parsedPath("/a/b").containerPath().isEmpty());
    EXPECT_TRUE(parsedPath("/a/b").innerPath().isEmpty());
}

TEST(LocationPathTest, ShortenNames)
{
    // 23 letters plus ".wav" make 27, exactly the limit: nothing is shortened and the answer is
    // false.
    const std::string name27 = std::string(23, 'a') + ".wav";
    LocationPath path = parsedPath(("/" + name27).c_str());
    EXPECT_FALSE(path.shortenNames(27));
    EXPECT_EQ(path.element(1).name, name27.c_str());

    // 36 letters plus ".wav" make 40. A file keeps its extension, so 22 letters, "~" and ".wav"
    // fill the 27 places, while the directory name has no extension to keep and gets 26 letters
    // and "~".
    const std::string name40 = std::string(36, 'b') + ".wav";
    path = parsedPath(("/" + std::string(30, 'd') + "/" + name40).c_str());
    path.element(2).altName = String("partner.wav");
    EXPECT_TRUE(path.shortenNames(27));
    EXPECT_EQ(path.element(1).name, (std::string(26, 'd') + "~").c_str());
    EXPECT_EQ(path.element(2).name, (std::string(22, 'b') + "~.wav").c_str());
    EXPECT_EQ(path.element(2).name.length(), 27);
    // The partner name loses its extension here although "partner.wav" is well within 27
    // characters.
    EXPECT_EQ(path.element(2).altName, "partner");

    path = parsedPath(std::string(30, 'n').c_str());
    EXPECT_TRUE(path.shortenNames(10));
    EXPECT_EQ(path.element(0).name, "nnnnnnnnn~");
}

TEST(LocationPathTest, AppendExtension)
{
    // A maxLength of 0 means no limit. "abcdefgh" with ".wav" would be 12 long, so a limit of 8
    // leaves 3 letters, "~" and the 4 of ".wav". With a limit of 4 the extension alone fills the
    // space, so the call fails and "ab" stays. A leading dot in the extension is not doubled.
    const struct {
        const char* text;
        const char* extension;
        int maxLength;
        bool ok;
        const char* elements;
    } cases[] = {
        {"abcdefgh", "wav", 0, true, "f:abcdefgh.wav"},
        {"abcdefgh", "wav", 8, true, "f:abc~.wav"},
        {"ab", "wav", 8, true, "f:ab.wav"},
        {"ab", "wav", 4, false, "f:ab"},
        {"ab", ".wav", 0, true, "f:ab.wav"},
        {"dir/", "wav", 0, false, "d:dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LocationPath path = parsedPath(c.text);
        EXPECT_EQ(path.appendExtension(c.extension, c.maxLength), c.ok);
        EXPECT_EQ(describe(path), c.elements);
    }
}

TEST(LocationPathTest, ExtensionsOfNameAndPartner)
{
    LocationPath path = parsedPath("/a/left.aif");
    path.element(2).altName = String("right.aif");
    const LocationPath bare = path.withoutExtension();
    EXPECT_EQ(bare.element(2).name, "left");
    EXPECT_EQ(bare.element(2).altName, "right");
    // A path without a file gives an empty result, not the directory itself.
    EXPECT_TRUE(parsedPath("/a/").withoutExtension().isEmpty());

    EXPECT_TRUE(path.replaceExtension("wav", 0));
    EXPECT_EQ(path.element(2).name, "left.wav");
    EXPECT_EQ(path.element(2).altName, "right"); // the partner gets no extension

    LocationPath folder = parsedPath("/a/");
    // Replacing on a directory fails and also empties the path, unlike a failed appendExtension(),
    // which leaves the elements as they were. Keep a copy if the path is still needed.
    EXPECT_FALSE(folder.replaceExtension("wav", 0));
    EXPECT_TRUE(folder.isEmpty());

    path.clearAltNames();
    EXPECT_TRUE(path.element(2).altName.isNull());
}

TEST(LocationPathTest, SanitizeNames)
{
    // Characters such as '?' and '*' become '_' in directory and file names, while altName keeps
    // its ':'. Passing true replaces dots as well, including the one before the extension.
    LocationPath path = parsedPath("/a?b/c*d.e.wav");
    path.element(2).altName = String("x:y");
    path.sanitizeNames(false);
    EXPECT_EQ(path.element(1).name, "a_b");
    EXPECT_EQ(path.element(2).name, "c_d.e.wav");
    EXPECT_EQ(path.element(2).altName, "x:y");
    path.sanitizeNames(true);
    EXPECT_EQ(path.element(2).name, "c_d_e_wav");
}

TEST(LocationPathTest, RootNameAndRootPath)
{
    // With false the stored name is returned, which is null for "/x" since that root has no name.
    // With true the volume "HD" is answered as "C", matching the backslash rendering. A relative
    // path has no root name in either case.
    EXPECT_EQ(parsedPath("D:\\x").rootName(false), "D");
    EXPECT_EQ(parsedPath("HD:x", kStyleColon).rootName(false), "HD");
    EXPECT_EQ(parsedPath("HD:x", kStyleColon).rootName(true), "C");
    EXPECT_TRUE(parsedPath("x/y").rootName(true).isNull());
    EXPECT_TRUE(parsedPath("/x").rootName(false).isNull());
    EXPECT_TRUE(parsedPath("/x").rootPath(false).isEmpty());
    EXPECT_EQ(describe(parsedPath("HD:x", kStyleColon).rootPath(true)), "v:C");
}

TEST(LocationPathTest, FromNameAndElementQueries)
{
    EXPECT_EQ(describe(LocationPath::fromName("a", true)), "d:a");
    EXPECT_EQ(describe(LocationPath::fromName("a", false)), "f:a");
    // A null name and an empty one both give a path with no elements, not one with a blank
    // element.
    EXPECT_TRUE(LocationPath::fromName(String(), false).isEmpty());
    EXPECT_TRUE(LocationPath::fromName("", true).isEmpty());

    LocationPath path = parsedPath("/a/b.wav");
    path.element(2).index = 17;
    // fileIndex() reads the index of a trailing file. Without a file it answers 0, not the -1 that
    // an unset index holds.
    EXPECT_EQ(path.fileIndex(), 17);
    EXPECT_EQ(parsedPath("/a/").fileIndex(), 0);
    EXPECT_EQ(path.elementName(1), "a");
    // Valid positions are 0 to 2 here. Beyond either end the answer is an empty string.
    EXPECT_TRUE(path.elementName(3).isEmpty());
    EXPECT_TRUE(path.elementName(-1).isEmpty());
}

TEST(LocationPathTest, SetFromTextKeepsThePathForAnEmptyText)
{
    LocationPath path = parsedPath("/a");
    // An empty or null text is ignored, so the old path survives both calls. A text with content
    // replaces the old elements and does not add to them.
    path.setFromText("", kStyleNative);
    path.setFromText(nullptr, kStyleNative);
    EXPECT_EQ(describe(path), "v f:a");
    path.setFromText("C:\\dir\\a.wav", kStyleNative);
    EXPECT_EQ(describe(path), "v:C d:dir f:a.wav");
}

TEST(LocationPathTest, ClearKeepsNothingVisible)
{
    LocationPath path = parsedPath("/a/b");
    path.clear();
    EXPECT_TRUE(path.isEmpty());
    // The path is filled again so that destroyElements() has something to remove after clear()
    // emptied it.
    path = parsedPath("/a/b");
    path.destroyElements();
    EXPECT_EQ(path.elementCount(), 0);
}

TEST(LocationPathTest, DeviceKey)
{
    // The key is a letter for the device type followed by the name: "d" for a CD drive, "s" for a
    // SCSI device, "i" for a disk image. Only the drive letter is raised to upper case. An Akai
    // root with subkind 0, or another kind of root with a valid subkind, has no key.
    const struct {
        int16_t kind;
        int16_t subkind;
        const char* name;
        const char* key; // nullptr: none
    } cases[] = {
        {kElementAkaiRoot, kAkaiCdDrive, "e", "dE"},
        {kElementAkaiRoot, kAkaiScsiDevice, "AKAI CD3000 1.0", "sAKAI CD3000 1.0"},
        {kElementAkaiRoot, kAkaiDiskImage, "disk.img", "idisk.img"},
        {kElementAkaiRoot, 0, "x", nullptr},
        {kElementVolumeRoot, kAkaiCdDrive, "E", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocationPathElement e(c.kind, c.name);
        e.subkind = c.subkind;
        if (c.key)
            EXPECT_EQ(e.deviceKey(), c.key);
        else
            EXPECT_TRUE(e.deviceKey().isNull());
    }
}

TEST(LocationPathTest, ElementResetAndCopies)
{
    LocationPathElement e(kElementFile, "a");
    e.index = 4;
    e.altName = String("b");
    // The copy must own its characters: writing 'z' through copy.name.text may not change e. The
    // reset then puts index back to -1, not 0.
    LocationPathElement copy = e;
    copy.name.text[0] = 'z';
    EXPECT_EQ(e.name, "a");
    e.reset();
    EXPECT_EQ(e.kind, kElementNone);
    EXPECT_EQ(e.index, -1);
    EXPECT_TRUE(e.name.isNull());
    EXPECT_TRUE(e.altName.isNull());
}

TEST(LocationPathListTest, OwnsItsPathsAndFreesLongChains)
{
    LocationPathList list;
    // With 200000 entries, a clear() that freed the chain by one nested call per entry would risk
    // running out of stack. The list takes over each path, so the test deletes none of them.
    for (int i = 0; i < 200000; ++i)
        list.append(new LocationPath(parsedPath("/a")));
    EXPECT_EQ(list.count(), 200000);
    list.clear();
    EXPECT_EQ(list.count(), 0);
    list.append(new LocationPath(parsedPath("/b")));
    EXPECT_EQ(describe(*list.first()->path), "v f:b");
}

} // namespace
