/*
 * Checks that a project survives being written to an archive and imported again, and that both
 * directions fail with the expected message and leave the expected files behind. A test builds its
 * files in a folder of its own, calls write_project_archive_file or import_project_archive_file,
 * then compares the returned Result, the progress events and the files on disk. Python's zipfile
 * serves as the independent reader of exported archives and as the writer of odd ones, so the
 * tests need /usr/bin/python3. Messages are compared as whole French strings or as their
 * beginnings, so a change of wording in the product shows up here.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "projects/archive_export.hpp"
#include "projects/archive_import.hpp"
#include "shell/json.hpp"
#include "support/file_contents.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using namespace velmiran;

using testing_support::write_file;
// A using-declaration keeps the name it brings in, so a constant gives the helper its local name.
const auto read_file = testing_support::file_text;

// With -c, python puts "-c" in sys.argv[0], so the first of `args` is sys.argv[1] in the script. A
// failing script is recorded with EXPECT and does not stop the test: the caller goes on with
// whatever was printed.
std::string run_python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  const auto run = platform::run_to_end(argv, std::chrono::minutes(2), error);
  EXPECT_EQ(run.exit.code, 0) << error << run.stderr_text;
  return run.stdout_text;
}

// Every entry as python's zipfile reads it, in archive order.
Json zip_listing(const fs::path& archive) {
  // Latin-1 turns each byte into one character, so arbitrary entry data passes through JSON; a
  // byte above 127 comes back as two UTF-8 bytes, so comparing `data` with raw file text works
  // only for ASCII content. Entries of 100000 bytes or more give null. `zip64` is true when the
  // extra field begins with the bytes 01 00, the little-endian id of the ZIP64 block, so that
  // block has to come first.
  constexpr const char* script = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    out = []
    for i in z.infolist():
        out.append({"name": i.filename, "method": i.compress_type, "date": list(i.date_time),
                    "system": i.create_system, "attr": i.external_attr, "flags": i.flag_bits,
                    "zip64": b"\x01\x00" == i.extra[:2], "size": i.file_size,
                    "data": z.read(i).decode("latin-1") if i.file_size < 100000 else None})
    print(json.dumps(out))
)";
  // An entry becomes an object with the keys of the script, and the tests index the array by
  // archive position.
  return Json::parse(run_python(script, {archive.string()}));
}

// The temporary files of writes to `target` still beside it.
std::vector<std::string> temporaries_beside(const fs::path& target) {
  std::vector<std::string> found;
  // The folder has to exist: the iterator throws on a missing one. After a successful export it
  // does, since the archive is in it.
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    const auto name = entry.path().filename().string();
    // For a target film.zezerapkg this matches .film.zezerapkg.1234abcd.tmp as well as names
    // ending in .part. The archive itself has no leading dot and is not reported.
    if (name.starts_with("." + target.filename().string()) || name.ends_with(".part")) {
      found.push_back(name);
    }
  }
  return found;
}

struct Events {
  std::vector<ArchiveProgress> list;
  // The returned function holds a pointer to this object, so an Events must stay in place and
  // alive until the export or import it was given to has returned.
  ArchiveProgressSink sink() {
    return [this](const ArchiveProgress& progress) { list.push_back(progress); };
  }
  // Neighbouring events of one phase are merged: video, video, stems gives video, stems. A phase
  // that came back later would be listed twice, so comparing the result also checks that the
  // phases do not interleave.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& event : list) {
      if (out.empty() || out.back() != event.phase) out.push_back(event.phase);
    }
    return out;
  }
};

// A project as the studio keeps it: document, video, stems and takes in their own folders.
struct ProjectFixture {
  // Declared first because members are initialised in declaration order and the four paths below
  // are built from it.
  fs::path root;
  fs::path project;
  fs::path video;
  fs::path stems;
  fs::path recordings;

  // Lays out six things of interest: a project, a video, two stems, a take, and items in the stems
  // folder that must stay out of the archive. The content lengths matter, since
  // ExportWritesTheFixedLayout adds them up.
  explicit ProjectFixture(const std::string& name)
      : root(testing_support::temporary_home.fresh_folder(name)),
        project(root / "work" / "Mon film.zezera"),
        video(root / "work" / "film.mp4"),
        stems(root / "media" / "stems" / "p1"),
        recordings(root / "recordings" / "p1") {
    // Nothing here creates the parent folders of these files, so write_file is relied on to do it.
    write_file(project, R"({"metadata":{"id":"p1","name":"Mon film"}})");
    // Larger than the 100000 bytes zip_listing prints, which keeps the video out of the listing's
    // data.
    write_file(video, std::string(300000, 'v'));
    // The accent makes this the one entry name that needs the UTF-8 flag in the archive.
    write_file(stems / "voix-é.wav", "RIFFvoice");
    // An empty stem is still a stem: it must get an entry and be recreated with size 0.
    write_file(stems / "vide.wav", "");
    fs::create_directories(stems / "sub");
    write_file(stems / "sub" / "hidden.wav", "not archived");
    // The link points to a regular file and is named like a stem, so an export that followed links
    // would archive the project a second time under stems/.
    fs::create_symlink(project, stems / "lien.wav");
    write_file(recordings / "take1.wav", "RIFFtake");
  }

  // The fields are filled by position: project, video, archive, stems folder, recordings folder.
  ArchiveExportRequest request(const fs::path& archive) const {
    return {project, video, archive, stems, recordings};
  }

  // A different `label` gives each import its own folders under root, so one test can import
  // several times. The two functions capture `base` by value because they are called after this
  // method has returned.
  ArchiveImportTargets targets(const fs::path& archive, const std::string& label) const {
    const auto base = root / label;
    return {archive, base / "dest", [base] { return Result<fs::path>(base / "stems"); },
            [base] { return Result<fs::path>(base / "recordings"); }};
  }
};

TEST(ProjectArchive, ExportWritesTheFixedLayout) {
  ProjectFixture fixture("archive-layout");
  const auto archive = fixture.root / "out" / "Mon film.zezerapkg";
  Events events;
  // The "out" folder does not exist yet, so this also covers an export that has to create the
  // folder of its archive.
  ASSERT_TRUE(write_project_archive_file(fixture.request(archive), events.sink()).ok());
  EXPECT_EQ(temporaries_beside(archive), std::vector<std::string>{});

  const auto entries = zip_listing(archive);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry["name"]);
  // An ASSERT, because the lines below index the vector up to 5. Six entries are the manifest,
  // project, video, two stems and one take.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "manifest.json");
  EXPECT_EQ(names[1], "Mon film.zezera");
  EXPECT_EQ(names[2], "film.mp4");
  // Stems in listing order, then the take; no folder, link or subfolder entry.
  EXPECT_EQ((std::set<std::string>{names[3], names[4]}),
            (std::set<std::string>{"stems/voix-é.wav", "stems/vide.wav"}));
  EXPECT_EQ(names[5], "recordings/take1.wav");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    SCOPED_TRACE(names[i]);
    // 8 is deflate and 0 is stored: the manifest and the project are compressed, the media entries
    // are copied as they are.
    EXPECT_EQ(entry["method"], i < 2 ? 8 : 0);
    // Media entries carry the ZIP64 block whatever their size, even the empty stem, while the two
    // text entries have none.
    EXPECT_EQ(entry["zip64"], i >= 2);
    // The earliest date the ZIP format can hold, the same for each entry, so file times do not
    // reach the archive.
    EXPECT_EQ(entry["date"], Json::array({1980, 1, 1, 0, 0, 0}));
    // 3 stands for Unix, which gives the upper half of the attributes below its meaning as a file
    // mode.
    EXPECT_EQ(entry["system"], 3);
    // The upper 16 bits are 0x81A4: 0x8000 marks a regular file and 0x1A4 is octal 644.
    EXPECT_EQ(entry["attr"], 0x81A40000u);
    const bool ascii = names[i].find("é") == std::string::npos;
    // Bit 11 (0x800) says that the name is UTF-8. It must be set for stems/voix-é.wav and clear
    // for the five ASCII names.
    EXPECT_EQ((entry["flags"].get<int>() & 0x800) != 0, !ascii);
  }
  // Compared byte for byte, so key order, indentation and the missing final newline are part of
  // the expected format.
  EXPECT_EQ(entries[0]["data"],
            "{\n  \"version\": 2,\n  \"projectFilename\": \"Mon film.zezera\",\n"
            "  \"videoFilename\": \"film.mp4\",\n  \"stemsDirName\": \"stems\",\n"
            "  \"recordingsDirName\": \"recordings\"\n}");
  EXPECT_EQ(entries[1]["data"], read_file(fixture.project));

  EXPECT_EQ(events.phases(),
            (std::vector<std::string>{"project", "video", "stems", "recordings", "done"}));
  // 9 is the length of RIFFvoice and 8 that of RIFFtake; the empty stem adds nothing. The manifest
  // is not counted, so adding its size to the progress would break this sum.
  const auto total = fs::file_size(fixture.project) + 300000 + 9 + 8;
  // The last event must reach the total exactly, which catches a copy step that reports too few or
  // too many bytes.
  EXPECT_EQ(events.list.back().current_bytes, total);
  EXPECT_EQ(events.list.back().total_bytes, total);
  EXPECT_EQ(events.list.front().op, "export");
}

TEST(ProjectArchive, RoundTripRestoresEveryFile) {
  ProjectFixture fixture("archive-round-trip");
  const auto archive = fixture.root / "a.zezerapkg";
  ASSERT_TRUE(write_project_archive_file(fixture.request(archive), [](auto&) {}).ok());

  Events events;
  const auto targets = fixture.targets(archive, "imported");
  auto imported = import_project_archive_file(targets, events.sink());
  // An ASSERT, because value() is read next; the streamed error shows why the import failed.
  ASSERT_TRUE(imported.ok()) << imported.error().value;
  const auto& result = imported.value();
  const auto base = fixture.root / "imported";
  EXPECT_EQ(result.project_path, (base / "dest" / "Mon film.zezera").string());
  EXPECT_EQ(result.video_path, (base / "dest" / "film.mp4").string());
  EXPECT_EQ(result.stems_dir, (base / "stems").string());
  EXPECT_EQ(result.recordings_dir, (base / "recordings").string());
  EXPECT_EQ(read_file(result.project_path), read_file(fixture.project));
  EXPECT_EQ(read_file(*result.video_path), read_file(fixture.video));
  EXPECT_EQ(read_file(base / "stems" / "voix-é.wav"), "RIFFvoice");
  // Size is checked rather than text, so a file that is missing makes file_size throw and cannot
  // pass for an empty one.
  EXPECT_EQ(fs::file_size(base / "stems" / "vide.wav"), 0u);
  EXPECT_EQ(read_file(base / "recordings" / "take1.wav"), "RIFFtake");
  EXPECT_EQ(events.phases(), (std::vector<std::string>{"extract", "done"}));

  // Without a video: no video entry, videoFilename null, videoPath null.
  const auto plain = fixture.root / "b.zezerapkg";
  auto request = fixture.request(plain);
  // An empty path rather than nullopt: the export has to treat it as having no video too.
  request.video_path = fs::path();
  ASSERT_TRUE(write_project_archive_file(request, [](auto&) {}).ok());
  const auto entries = zip_listing(plain);
  // The six entries of the full fixture less the video.
  EXPECT_EQ(entries.size(), 5u);
  EXPECT_NE(entries[0]["data"].get<std::string>().find("\"videoFilename\": null"),
            std::string::npos);
  auto again = import_project_archive_file(fixture.targets(plain, "plain"), [](auto&) {});
  ASSERT_TRUE(again.ok()) << again.error().value;
  EXPECT_FALSE(again.value().video_path);
}

TEST(ProjectArchive, LargeSparseFileRoundTripsInZip64) {
  const auto root = testing_support::temporary_home.fresh_folder("archive-4gib");
  const auto project = root / "p.zezera";
  write_file(project, "{}");
  const auto video = root / "big.mov";
  // 4294971392 bytes, past the 4294967295 that a 32-bit ZIP size field can hold, so the sizes only
  // fit in ZIP64 form.
  constexpr std::uint64_t size = (4ull << 30) + 4096;
  {
    // The unnamed stream is closed at the end of the statement, so "head" is on disk before the
    // file is resized.
    std::ofstream(video, std::ios::binary) << "head";
    // Growing the file fills the gap with zeros without writing them, which on a file system with
    // sparse files costs almost no space or time.
    fs::resize_file(video, size);
    // Opening with both in and out keeps the content; out alone would truncate the file to
    // nothing.
    std::fstream tail(video, std::ios::in | std::ios::out | std::ios::binary);
    tail.seekp(static_cast<std::streamoff>(size - 4));
    tail << "tail";
  }
  const auto archive = root / "big.zezerapkg";
  // Neither "none" nor "none2" exists, so a missing stems or recordings folder must count as an
  // empty one and not as an error.
  ASSERT_TRUE(write_project_archive_file({project, video, archive, root / "none", root / "none2"},
                                         [](auto&) {})
                  .ok());
  const ArchiveImportTargets targets{archive, root / "dest", [] { return Result<fs::path>("x"); },
                                     [] { return Result<fs::path>("y"); }};
  auto imported = import_project_archive_file(targets, [](auto&) {});
  ASSERT_TRUE(imported.ok()) << imported.error().value;
  const fs::path copy = *imported.value().video_path;
  EXPECT_EQ(fs::file_size(copy), size);
  std::ifstream in(copy, std::ios::binary);
  // Only the size and the first and last four bytes are compared, to avoid reading 4 GiB back. A
  // size or offset cut to 32 bits would lose the tail.
  char head[4], tail[4];
  in.read(head, 4);
  in.seekg(static_cast<std::streamoff>(size - 4));
  in.read(tail, 4);
  EXPECT_EQ(std::string(head, 4), "head");
  EXPECT_EQ(std::string(tail, 4), "tail");
}

TEST(ProjectArchive, FailedExportKeepsTheOldArchive) {
  ProjectFixture fixture("archive-failures");
  const auto archive = fixture.root / "keep.zezerapkg";
  // Known content that each failed export must leave untouched, which shows that the target is not
  // opened for writing before the new archive is complete.
  write_file(archive, "old archive");
  const auto fifo = fixture.root / "work" / "fifo.zezera";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The message starts with the role of the file, so the same FIFO gives a different text as
  // project and as video.
  const auto special = [](const char* what, const fs::path& path) {
    return std::string(what) + " n'est pas un fichier ordinaire : " + path.string();
  };
  // Each request differs from a valid one in a single respect, and `error` is the complete
  // message. In the last case the project is also passed as the video, so both would get the entry
  // name Mon film.zezera. The case below a file uses its own target, because there the target's
  // path is what is wrong.
  const struct {
    const char* label;
    ArchiveExportRequest request;
    std::string error;
  } cases[] = {
      {"project is a folder",
       {fixture.root / "work", std::nullopt, archive, fixture.stems, fixture.recordings},
       special("Le fichier de projet", fixture.root / "work")},
      // Neither may hold the export for ever nor feed it without end.
      {"project is a FIFO",
       {fifo, std::nullopt, archive, fixture.stems, fixture.recordings},
       special("Le fichier de projet", fifo)},
      {"project is a device",
       {"/dev/zero", std::nullopt, archive, fixture.stems, fixture.recordings},
       special("Le fichier de projet", "/dev/zero")},
      {"video is a FIFO",
       {fixture.project, fifo, archive, fixture.stems, fixture.recordings},
       special("La vidéo", fifo)},
      {"missing project",
       {fixture.root / "nope.zezera", std::nullopt, archive, fixture.stems, fixture.recordings},
       "Fichier de projet introuvable : " + (fixture.root / "nope.zezera").string()},
      {"missing video",
       {fixture.project, fixture.root / "nope.mp4", archive, fixture.stems, fixture.recordings},
       "Fichier vidéo introuvable : " + (fixture.root / "nope.mp4").string()},
      {"archive below a file",
       {fixture.project, std::nullopt, fixture.project / "a.zezerapkg", fixture.stems,
        fixture.recordings},
       "Un élément du chemin n'est pas un dossier"},
      {"video named like the project",
       {fixture.project, fixture.project, archive, fixture.stems, fixture.recordings},
       "entrée ZIP en double : Mon film.zezera"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto written = write_project_archive_file(c.request, [](auto&) {});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().value, c.error);
    EXPECT_EQ(read_file(archive), "old archive");
    // Checked after each case, so a temporary left behind is blamed on the case that made it.
    EXPECT_EQ(temporaries_beside(archive), std::vector<std::string>{});
  }
}

TEST(ProjectArchive, TwoExportsToOnePathEachWriteAWholeArchive) {
  ProjectFixture fixture("archive-two-exports");
  const auto archive = fixture.root / "out" / "shared.zezerapkg";
  const auto small_project = fixture.root / "work" / "petit.zezera";
  write_file(small_project, R"({"metadata":{"name":"petit"}})");
  // Both folders are missing, so this archive holds two entries, the manifest and the project, and
  // cannot be confused with the six of the big one.
  const ArchiveExportRequest small{small_project, std::nullopt, archive, fixture.root / "none",
                                   fixture.root / "none"};
  // The small export runs from start to end while the big one copies its video.
  std::optional<Result<Nothing>> second;
  // The nested export is started from the progress callback, so it finishes before the outer one
  // gets control back. `second` also serves as the flag that stops a later video event from
  // starting another. The nested call has a sink of its own and so does not recurse.
  auto first = write_project_archive_file(fixture.request(archive), [&](const ArchiveProgress& p) {
    if (p.phase == "video" && !second) second = write_project_archive_file(small, [](auto&) {});
  });
  // Fails if no video event was reported, in which case the two exports did not overlap and the
  // rest would prove nothing.
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->ok()) << second->error().value;
  ASSERT_TRUE(first.ok()) << first.error().value;
  // The last to finish is the archive, whole, and it imports.
  const auto entries = zip_listing(archive);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[1]["name"], "Mon film.zezera");
  // testzip reads each entry and checks its CRC, returning the first bad name or None; print adds
  // the newline.
  EXPECT_EQ(run_python("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())",
                       {archive.string()}),
            "None\n");
  EXPECT_TRUE(import_project_archive_file(fixture.targets(archive, "imported"), [](auto&) {}).ok());
  EXPECT_EQ(temporaries_beside(archive), std::vector<std::string>{});
}

TEST(ProjectArchive, AKilledExportsLeftoverGoesWithTheNextExport) {
  ProjectFixture fixture("archive-leftover");
  const auto archive = fixture.root / "out" / "film.zezerapkg";
  // What a kill halfway through an earlier export left: its temporary file, unlocked.
  write_file(fixture.root / "out" / ".film.zezerapkg.1234abcd.tmp", std::string(4096, 'z'));
  ASSERT_TRUE(write_project_archive_file(fixture.request(archive), [](auto&) {}).ok());
  // The planted name begins with .film.zezerapkg, so an empty list means that the leftover was
  // removed as well as this export's own temporary.
  EXPECT_EQ(temporaries_beside(archive), std::vector<std::string>{});
  EXPECT_EQ(zip_listing(archive).size(), 6u);
}

// Archives written by python's zipfile, which stores any name and any mode as given.
struct RawEntry {
  std::string name;
  std::string data;
  // When set, the entry gets the mode of a symbolic link and `data` is the path it points to.
  bool symlink = false;
};

// The manifest goes in as the first entry. Passing nullptr makes a null Json, which leaves it out,
// so a test can check its absence or append raw text of its own. The default manifest names no
// video.
void make_zip(const fs::path& archive, const std::vector<RawEntry>& entries,
              const Json& manifest = {{"version", 2},
                                      {"projectFilename", "p.zezera"},
                                      {"stemsDirName", "stems"},
                                      {"recordingsDirName", "recordings"}}) {
  auto list = Json::array();
  if (!manifest.is_null())
    list.push_back({{"name", "manifest.json"}, {"data", manifest.dump()}, {"link", false}});
  for (const auto& entry : entries) {
    list.push_back({{"name", entry.name}, {"data", entry.data}, {"link", entry.symlink}});
  }
  // The entries travel in a file because some are 200000 bytes long, more than Linux accepts in a
  // single program argument.
  const auto description = archive.string() + ".json";
  // The temporary stream is closed when the statement ends, so python finds the whole description.
  std::ofstream(description) << list.dump();
  // An explicit ZipInfo lets the script choose the mode, stored in the upper 16 bits of
  // external_attr: a link for symlink entries, otherwise a regular file with 0644. Opening with
  // "w" replaces an earlier archive of the same name.
  run_python(R"(
import json, stat, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for e in json.load(open(sys.argv[2])):
        info = zipfile.ZipInfo(e["name"])
        info.create_system = 3
        info.external_attr = ((stat.S_IFLNK | 0o777) if e["link"] else (stat.S_IFREG | 0o644)) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, e["data"])
)",
             {archive.string(), description});
  // Tests that list the whole root expect the archive and no helper file next to it.
  fs::remove(description);
}

// Every file under `root`, relative; none when it is missing.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> files;
  // Needed because the iterator throws on a missing folder, and a refused import is expected to
  // leave none.
  if (!fs::exists(root)) return files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // Empty folders do not show in the result, so a test that must exclude them also checks
    // fs::exists. A link to a file is listed like a file.
    if (!item.is_directory()) files.insert(fs::relative(item.path(), root).string());
  }
  return files;
}

TEST(ProjectArchive, HostileArchivesNeverWriteOutsideTheirFolders) {
  const auto root = testing_support::temporary_home.fresh_folder("archive-hostile");
  const auto outside = root / "outside.txt";
  const struct {
    const char* label;
    std::vector<RawEntry> entries;
    std::string error;  // empty: imported, flattened into the three folders
    // Paths relative to the work folder. The first part of an entry name chooses the folder and
    // the last part gives the file name: stems/../../../outside.txt becomes stems/outside.txt,
    // while ../../outside.txt has no known first part and becomes dest/outside.txt.
    std::set<std::string> files;
  } cases[] = {
      {"zip-slip names are flattened",
       {{"p.zezera", "{}"},
        {"stems/../../../outside.txt", "slip"},
        {"../../outside.txt", "slip"},
        {"recordings/..\\..\\x.wav", "slip"}},
       "",
       {"dest/p.zezera", "stems/outside.txt", "dest/outside.txt", "recordings/x.wav"}},
      {"absolute and drive names are flattened",
       {{"p.zezera", "{}"}, {"/etc/evil.conf", "abs"}, {"C:\\Windows\\evil.dll", "drive"}},
       "",
       {"dest/p.zezera", "dest/evil.conf", "dest/evil.dll"}},
      // A refused import takes back what it had written.
      {"a stem name of \"..\" is refused",
       {{"p.zezera", "{}"}, {"stems/a/..", "x"}},
       "Nom d'entrée stem invalide : stems/a/..",
       {}},
      {"a folder entry holds nothing",
       {{"recordings/", ""}},
       "Le fichier projet référencé par le manifest est absent de l'archive",
       {}},
      {"a symlink entry is refused before anything is written",
       {{"p.zezera", "{}"}, {"stems/link.wav", outside.string(), true}},
       "Archive refusée : l'entrée stems/link.wav n'est pas un fichier ordinaire",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Written again for each case, so a case that damaged it cannot make the next one fail.
    write_file(outside, "precious");
    const auto work = root / "work";
    // The destination lies below `work`, and a folder that still held the files of the previous
    // case would be refused as not empty.
    fs::remove_all(work);
    const auto archive = root / "hostile.zezerapkg";
    make_zip(archive, c.entries);
    const ArchiveImportTargets targets{archive, work / "dest",
                                       [&] { return Result<fs::path>(work / "stems"); },
                                       [&] { return Result<fs::path>(work / "recordings"); }};
    auto imported = import_project_archive_file(targets, [](auto&) {});
    if (c.error.empty()) {
      ASSERT_TRUE(imported.ok()) << imported.error().value;
    } else {
      ASSERT_FALSE(imported.ok());
      EXPECT_EQ(imported.error().value, c.error);
    }
    EXPECT_EQ(read_file(outside), "precious");
    EXPECT_EQ(files_under(work), c.files);
    // Looks at the whole root and not just `work`, so a file written one or two levels too high is
    // caught even under a new name. The expected set is the two fixed files plus the case's files
    // with work/ in front.
    EXPECT_EQ(files_under(root), ([&] {
                std::set<std::string> all = {"outside.txt", "hostile.zezerapkg"};
                for (const auto& file : c.files) all.insert("work/" + file);
                return all;
              }()));
  }
}

TEST(ProjectArchive, PlantedLinksInTheStemsFolderAreReplacedNotFollowed) {
  const auto root = testing_support::temporary_home.fresh_folder("archive-planted");
  const auto outside = root / "outside.wav";
  write_file(outside, "precious");
  const auto stems = root / "stems";
  fs::create_directories(stems);
  // Opening stems/a.wav for writing would follow this link and overwrite outside.wav, so the
  // import has to replace the name itself. The stems folder is not empty here, which is allowed:
  // only the destination has to be.
  fs::create_symlink(outside, stems / "a.wav");
  const auto archive = root / "a.zezerapkg";
  make_zip(archive, {{"p.zezera", "{}"}, {"stems/a.wav", "new stem"}});
  const ArchiveImportTargets targets{archive, root / "dest",
                                     [&] { return Result<fs::path>(stems); },
                                     [&] { return Result<fs::path>(root / "rec"); }};
  ASSERT_TRUE(import_project_archive_file(targets, [](auto&) {}).ok());
  EXPECT_EQ(read_file(outside), "precious");
  // Reading the text back would pass through a link too, so the kind of the file is checked
  // separately.
  EXPECT_FALSE(fs::is_symlink(stems / "a.wav"));
  EXPECT_EQ(read_file(stems / "a.wav"), "new stem");
}

TEST(ProjectArchive, BrokenArchivesAreRefused) {
  const auto root = testing_support::temporary_home.fresh_folder("archive-broken");
  const auto good = root / "good.zezerapkg";
  // Also reused at the end of the test, where a valid archive meets a destination that is not
  // empty.
  make_zip(good, {{"p.zezera", std::string(200000, 'x')}});
  const auto truncated = root / "truncated.zezerapkg";
  {
    const auto bytes = read_file(good);
    // A ZIP file keeps its directory at the end, so the first half of the bytes has none.
    write_file(truncated, bytes.substr(0, bytes.size() / 2));
  }
  const auto no_manifest = root / "no-manifest.zezerapkg";
  make_zip(no_manifest, {{"p.zezera", "{}"}}, nullptr);
  const auto future = root / "future.zezerapkg";
  // One above the highest supported version; the message names both numbers.
  make_zip(future, {{"p.zezera", "{}"}}, {{"version", 3}, {"projectFilename", "p.zezera"}});
  const auto unnamed = root / "unnamed.zezerapkg";
  make_zip(unnamed, {{"p.zezera", "{}"}}, {{"version", 1}});
  const auto nested = root / "nested.zezerapkg";
  // The default manifest names p.zezera, but the entry is p/p.zezera. Its last part matches and it
  // must still be reported absent: the project is looked up by its full entry name.
  make_zip(nested, {{"p/p.zezera", "{}"}});
  // A number the reader cannot hold, as a hand-made manifest may say it.
  const auto huge_number = root / "huge-number.zezerapkg";
  // 1e400 is beyond the range of a double, about 1.8e308, so it cannot be built as a Json value.
  // The archive is made without a manifest and python appends the text unchanged.
  make_zip(huge_number, {{"p.zezera", "{}"}}, nullptr);
  run_python(
      "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
      "    z.writestr('manifest.json', sys.argv[2])",
      {huge_number.string(), R"({"version":1e400,"projectFilename":"p.zezera"})"});
  const auto undeclared = root / "undeclared.zezerapkg";
  // The entry lies under stems/ but this manifest has no stemsDirName.
  make_zip(undeclared, {{"p.zezera", "{}"}, {"stems/a.wav", "x"}},
           {{"version", 2}, {"projectFilename", "p.zezera"}});
  // Deflate bomb: 300 MiB of zeros in a few hundred KiB.
  const auto bomb = root / "bomb.zezerapkg";
  // 300 blocks of 1048576 bytes are 314572800, and the two bytes of p.zezera make the 314572802 in
  // the expected message. The manifest's own size is not part of that number.
  run_python(R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("manifest.json", json.dumps({"version": 2, "projectFilename": "p.zezera"}))
    z.writestr("p.zezera", "{}")
    with z.open("zeros.bin", "w", force_zip64=True) as out:
        block = bytes(1 << 20)
        for _ in range(300):
            out.write(block)
)",
             {bomb.string()});
  const struct {
    fs::path archive;
    // Only the beginning is compared, because some messages go on with a path or further detail.
    std::string error_start;
  } cases[] = {
      {truncated, "L'archive est endommagée ou n'est pas une archive ZIP : "},
      {no_manifest, "Archive invalide : manifest manquant"},
      {future, "Format d'archive non supporté (version 3, max 2)"},
      {unnamed, "Manifest illisible : champ `projectFilename` manquant"},
      {nested, "Le fichier projet référencé par le manifest est absent de l'archive"},
      {undeclared, "Archive contient des stems mais manifest n'en déclare pas"},
      {huge_number, "Manifest illisible : un nombre dépasse les limites"},
      {bomb, "Archive refusée : elle déclare 314572802 octets décompressés"},
      {root / "missing.zezerapkg",
       "Archive introuvable : " + (root / "missing.zezerapkg").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive.filename().string());
    const auto work = root / "work";
    // Each case starts without the folder, so the check at the end of the loop speaks for that
    // case alone.
    fs::remove_all(work);
    const ArchiveImportTargets targets{c.archive, work / "dest",
                                       [&] { return Result<fs::path>(work / "stems"); },
                                       [&] { return Result<fs::path>(work / "recordings"); }};
    auto imported = import_project_archive_file(targets, [](auto&) {});
    ASSERT_FALSE(imported.ok());
    EXPECT_TRUE(imported.error().value.get<std::string>().starts_with(c.error_start))
        << imported.error().value;
    // Nothing is left of a refused import, not even the folders it made.
    EXPECT_FALSE(fs::exists(work));
  }

  // A destination holding anything, even an empty folder, is refused.
  const auto busy = root / "busy";
  fs::create_directories(busy / "empty");
  const ArchiveImportTargets targets{good, busy, [] { return Result<fs::path>("s"); },
                                     [] { return Result<fs::path>("r"); }};
  auto refused = import_project_archive_file(targets, [](auto&) {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().value, "Le dossier de destination n'est pas vide : " + busy.string());
}

// A fixed seed gives the same text on each run. The multiplication wraps at 32 bits, and the
// letter comes from the upper half because the low bits of such a generator repeat quickly. From
// 2026 the first state is 2338904795, whose upper half is 35688; modulo 26 that is 16, the letter
// q. Unlike a run of one letter, this text stays large when deflated.
std::string pseudo_random_text(std::size_t size) {
  std::string text(size, ' ');
  std::uint32_t state = 2026;
  for (auto& c : text) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  return text;
}

// A file size limit makes writes fail as a full disk would, with the system's own error.
class FileSizeLimit {
 public:
  // The limit and the signal setting belong to the whole process, so other threads writing files
  // meanwhile would be affected too. Keep the object's scope as short as the call under test.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // By default a write past the limit kills the process with SIGXFSZ. Ignoring the signal makes
    // the write return EFBIG, the error the import has to report.
    previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous_;
    // Only the soft limit is lowered. Lowering the hard one would keep an ordinary process from
    // raising it again in the destructor.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back before the signal handler, so there is no moment when the low limit is in
  // force and a write past it would kill the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_signal_);
  }
  // A copy would restore the old settings a second time, possibly while another limit is in force.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previous_signal_ = SIG_DFL;
};

// What the user reads when an archive cannot be imported: a French reason saying what went
// wrong, never the ZIP reader's or the system's English.
TEST(ProjectArchive, ImportFailuresAreToldInFrench) {
  const auto root = testing_support::temporary_home.fresh_folder("archive-french");
  // Has to be larger than the 64 KiB limit of the third case, so that the stem fails to be written
  // while the two-byte project fits.
  const auto stem = pseudo_random_text(200'000);
  const auto truncated = root / "truncated.zezerapkg";
  make_zip(truncated, {{"p.zezera", std::string(200000, 'x')}});
  {
    const auto bytes = read_file(truncated);
    write_file(truncated, bytes.substr(0, bytes.size() / 2));
  }
  const auto damaged = root / "damaged.zezerapkg";
  make_zip(damaged, {{"p.zezera", "{}"}, {"stems/a.wav", stem}});
  {
    auto bytes = read_file(damaged);
    // The first occurrence of the name is in the entry's local header, and its compressed data
    // follows directly because python writes no extra field here.
    const auto data = bytes.find("stems/a.wav") + std::string("stems/a.wav").size();
    // Changing one byte inside the compressed data leaves headers and sizes intact, so the archive
    // opens normally and the damage only shows when the stem is read.
    bytes[data + 8] ^= 0x5a;
    write_file(damaged, bytes);
  }
  const auto good = root / "good.zezerapkg";
  make_zip(good, {{"p.zezera", "{}"}, {"stems/a.wav", stem}});
  const auto work = root / "work";
  // A plain file standing where the last case needs a folder.
  write_file(root / "a-file", "in the way");
  const struct {
    const char* label;
    fs::path archive;
    fs::path dest;
    // RLIM_INFINITY in the cases that are not about a failing write.
    rlim_t file_size_limit;
    std::string error;
  } cases[] = {
      {"a truncated archive", truncated, work / "dest", RLIM_INFINITY,
       "L'archive est endommagée ou n'est pas une archive ZIP : " + truncated.string()},
      {"damaged stem data", damaged, work / "dest", RLIM_INFINITY,
       "L'archive est endommagée : le fichier stems/a.wav qu'elle contient est illisible"},
      {"a write the system refuses", good, work / "dest", 64 * 1024,
       "Impossible d'écrire le stem " + (work / "stems" / "a.wav").string() +
           " : Fichier trop volumineux"},
      {"a destination below a file", good, root / "a-file" / "dest", RLIM_INFINITY,
       "Impossible de lire le dossier de destination " + (root / "a-file" / "dest").string() +
           " : Un élément du chemin n'est pas un dossier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(work);
    const ArchiveImportTargets targets{c.archive, c.dest,
                                       [&] { return Result<fs::path>(work / "stems"); },
                                       [&] { return Result<fs::path>(work / "recordings"); }};
    // The lambda confines the limit to the import. It is lifted on return, before the checks run
    // and the test framework writes its own output.
    auto imported = [&] {
      const FileSizeLimit limit(c.file_size_limit);
      return import_project_archive_file(targets, [](auto&) {});
    }();
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().value, c.error);
    EXPECT_EQ(files_under(work), std::set<std::string>{});
  }
}

// A manifest the reader refuses, as a hand-made archive may hold it: the reason is French.
TEST(ProjectArchive, ManifestsTheReaderRefusesAreToldInFrench) {
  const auto root = testing_support::temporary_home.fresh_folder("archive-manifests");
  // The raw manifest text and the reason expected after the common prefix. 4294967296 is the first
  // integer that no longer fits 32 bits, and 300 nested arrays exceed the 256 levels allowed. In
  // the invalid text, the brace, the quoted key and the colon take 11 bytes, which puts the x at
  // 12.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":1})", "champ `projectFilename` manquant"},
      {R"({"projectFilename":"p.zezera"})", "champ `version` manquant"},
      {"[1]", "un objet JSON est attendu"},
      {R"({"version":"2","projectFilename":"p.zezera"})",
       "type invalide pour `version` : un entier de 0 à 4294967295 est attendu"},
      {R"({"version":4294967296,"projectFilename":"p.zezera"})",
       "type invalide pour `version` : un entier de 0 à 4294967295 est attendu"},
      {R"({"version":2,"projectFilename":7})",
       "type invalide pour `projectFilename` : un texte est attendu"},
      {R"({"version":2,"projectFilename":"p.zezera","videoFilename":[]})",
       "type invalide pour `videoFilename` : un texte est attendu"},
      {R"({"version":x})", "JSON invalide (octet 12)"},  // the "x", counted from 1
      {R"({"version":1e400,"projectFilename":"p.zezera"})", "un nombre dépasse les limites"},
      {std::string(300, '[') + std::string(300, ']'), "imbriqué sur plus de 256 niveaux"},
  };
  const auto archive = root / "manifest.zezerapkg";
  const auto work = root / "work";
  for (const auto& [manifest, why] : cases) {
    // Shortened because the nested manifest is 600 characters long.
    SCOPED_TRACE(manifest.substr(0, 60));
    fs::remove(archive);
    make_zip(archive, {{"p.zezera", "{}"}}, nullptr);
    // The text is appended as it stands, since several of these manifests are not valid JSON and
    // could not go through make_zip.
    run_python(
        "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
        "    z.writestr('manifest.json', sys.argv[2])",
        {archive.string(), manifest});
    const ArchiveImportTargets targets{archive, work / "dest",
                                       [&] { return Result<fs::path>(work / "stems"); },
                                       [&] { return Result<fs::path>(work / "recordings"); }};
    auto imported = import_project_archive_file(targets, [](auto&) {});
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().value, "Manifest illisible : " + why);
    // Besides checking the refusal, this keeps the next case valid, as the loop does not clear
    // `work` itself.
    EXPECT_FALSE(fs::exists(work));
  }
}

TEST(ProjectArchive, ImportRefusesWhatCannotBeReadAsAnArchiveOrPlaced) {
  const auto root = testing_support::temporary_home.fresh_folder("archive-paths");
  const auto good = root / "good.zezerapkg";
  make_zip(good, {{"p.zezera", "{}"}});
  const auto fifo = root / "fifo.zezerapkg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto dest = root / "dest";
  // The NUL is added as a string of length one because a "\0" literal would count as empty. System
  // calls stop at that byte and would see only the path ending in "a".
  const std::string nul_dest = (root / "a").string() + std::string(1, '\0') + "b";
  const auto special = [](const std::string& path) {
    return "Cette archive n'est pas un fichier ordinaire : " + path;
  };
  // The relative archive path carries the name of a file that exists in root, and it must be
  // refused for being relative, not for being missing.
  const struct {
    const char* label;
    fs::path archive;
    fs::path dest_dir;
    std::string error;
  } cases[] = {
      // Neither may hold a pool thread for ever nor feed it without end.
      {"a FIFO", fifo, dest, special(fifo.string())},
      {"a device", "/dev/zero", dest, special("/dev/zero")},
      {"a folder", root, dest, special(root.string())},
      {"a relative archive", "good.zezerapkg", dest,
       "Chemin d'archive invalide (un chemin absolu est attendu) : good.zezerapkg"},
      {"a relative destination", good, "dest",
       "Dossier de destination invalide (un chemin absolu est attendu) : dest"},
      {"a NUL in the destination", good, nul_dest,
       "Dossier de destination invalide (un chemin absolu est attendu) : " + nul_dest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ArchiveImportTargets targets{c.archive, c.dest_dir,
                                       [&] { return Result<fs::path>(root / "stems"); },
                                       [&] { return Result<fs::path>(root / "recordings"); }};
    auto imported = import_project_archive_file(targets, [](auto&) {});
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().value, c.error);
    // The whole root is listed, so files written to the stems or recordings folders would show up
    // too.
    EXPECT_EQ(files_under(root), (std::set<std::string>{"good.zezerapkg", "fifo.zezerapkg"}));
    EXPECT_FALSE(fs::exists(dest));
    // This is where an import would land if the destination were cut at its NUL.
    EXPECT_FALSE(fs::exists(root / "a"));
  }
}

// Ten imports of `archives` (in turn) started at once into `dest`: exactly one fills it, the
// others are refused with their reason, and the folder holds that archive's files only.
void expect_one_import(const ProjectFixture& fixture, const std::vector<fs::path>& archives,
                       const fs::path& dest) {
  constexpr int imports = 10;
  // The placeholder error fills the slots before the threads start. A slot left unwritten would
  // match neither refusal message below and fail the test.
  std::vector<Result<ArchiveImportResult>> results(imports, CommandError("not run"));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < imports; ++i) {
    threads.emplace_back([&, i] {
      // Each thread gets its own media folders, placed beside `dest`, so the destination is the
      // only thing the imports compete for and its listing stays free of stems.
      const auto base = dest.parent_path() / ("media-" + std::to_string(i));
      const ArchiveImportTargets targets{archives[i % archives.size()], dest,
                                         [base] { return Result<fs::path>(base / "stems"); },
                                         [base] { return Result<fs::path>(base / "takes"); }};
      // Each thread announces itself and then waits until all ten have, so the imports start as
      // close together as the scheduler allows.
      ready.fetch_add(1);
      while (ready.load() < imports) std::this_thread::yield();
      // Each thread writes only its own element and the vector is not resized, so no lock is
      // needed; the joins below make the results visible to the reader.
      results[i] = import_project_archive_file(targets, [](auto&) {});
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<int> succeeded;
  for (int i = 0; i < imports; ++i) {
    if (results[i].ok()) {
      succeeded.push_back(i);
      continue;
    }
    // Which refusal a loser gets depends on timing: the first message while the winner is still
    // filling the folder, the second once it has finished.
    const auto text = results[i].error().value.get<std::string>();
    EXPECT_TRUE(text == "Une autre importation remplit déjà ce dossier : " + dest.string() ||
                text == "Le dossier de destination n'est pas vide : " + dest.string())
        << i << ": " << text;
  }
  ASSERT_EQ(succeeded.size(), 1u);
  // Even indexes took the first archive. This holds only for a list of two, with the fixture's
  // export first and the archive holding p.zezera and autre.mp4 second.
  const bool from_first = succeeded[0] % 2 == 0;
  const std::set<std::string> first_files = {"Mon film.zezera", "film.mp4"};
  const std::set<std::string> second_files = {"p.zezera", "autre.mp4"};
  // An exact listing also shows that the winner left neither its mark nor a temporary, and that no
  // loser added a file.
  EXPECT_EQ(files_under(dest), from_first ? first_files : second_files);
  if (from_first) {
    EXPECT_EQ(read_file(dest / "film.mp4"), read_file(fixture.video));
  }
}

// Imports started at once into one folder: one fills it, the others are refused.
TEST(ProjectArchive, ConcurrentImportsIntoOneFolderLetOneThrough) {
  ProjectFixture fixture("archive-concurrent");
  const auto first = fixture.root / "a.zezerapkg";
  ASSERT_TRUE(write_project_archive_file(fixture.request(first), [](auto&) {}).ok());
  const auto second = fixture.root / "b.zezerapkg";
  make_zip(second, {{"p.zezera", "{}"}, {"autre.mp4", std::string(200000, 'b')}},
           {{"version", 2}, {"projectFilename", "p.zezera"}, {"videoFilename", "autre.mp4"}});
  // Rounds of ten imports started at once, each round into a new folder.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    expect_one_import(fixture, {first, second},
                      fixture.root / ("together-" + std::to_string(round)) / "dest");
  }
}

// An import killed while it fills its folder leaves its mark and part of the files; a new
// import there empties the folder and succeeds.
TEST(ProjectArchive, AKilledImportsFolderTakesANewImport) {
  ProjectFixture fixture("archive-killed-import");
  // Replaces the fixture's small video with 8 MiB, so that the 2 MiB limit strikes in the middle
  // of this file and after the much smaller project.
  write_file(fixture.video, std::string(8 << 20, 'v'));
  const auto archive = fixture.root / "a.zezerapkg";
  ASSERT_TRUE(write_project_archive_file(fixture.request(archive), [](auto&) {}).ok());
  const auto dest = fixture.root / "killed" / "dest";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // SIGXFSZ keeps its default action here, so the write past 2 MiB ends the child at once and no
  // cleanup code runs. Core dumps are turned off first. Should the import return, _exit ends the
  // child without running the parent's exit handlers, and the check on the status then fails.
  if (child == 0) {
    // The system kills the import (SIGXFSZ) once it has written 2 MiB of the video.
    const rlimit no_core{0, 0};
    const rlimit two_mib{2u << 20, 2u << 20};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &two_mib);
    (void)import_project_archive_file(fixture.targets(archive, "killed"), [](auto&) {});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Confirms that the child died from the limit, not from a crash or a normal return, before its
  // leftovers are examined.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  const auto left = files_under(dest);
  EXPECT_TRUE(left.contains(".velmiran-import")) << "the mark stays";
  EXPECT_GE(left.size(), 3u) << "the project, the mark and the video's temporary";

  auto again = import_project_archive_file(fixture.targets(archive, "killed"), [](auto&) {});
  ASSERT_TRUE(again.ok()) << again.error().value;
  // The exact set shows that the mark and the half-written video went away, and the comparison
  // below that the new video is complete.
  EXPECT_EQ(files_under(dest), (std::set<std::string>{"Mon film.zezera", "film.mp4"}));
  EXPECT_EQ(read_file(dest / "film.mp4"), read_file(fixture.video));

  // A folder of someone's files, without a mark, stays refused.
  const auto other = fixture.root / "other" / "dest";
  write_file(other / "notes.txt", "à moi");
  ArchiveImportTargets theirs = fixture.targets(archive, "other");
  auto refused = import_project_archive_file(theirs, [](auto&) {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().value, "Le dossier de destination n'est pas vide : " + other.string());
  EXPECT_EQ(files_under(other), std::set<std::string>{"notes.txt"});
}

TEST(ProjectArchive, AnExportReZippedWithFolderEntriesImports) {
  ProjectFixture fixture("archive-rezipped");
  const auto archive = fixture.root / "a.zezerapkg";
  ASSERT_TRUE(write_project_archive_file(fixture.request(archive), [](auto&) {}).ok());
  // Unpacked and packed again by a zip tool, which adds an entry for each folder.
  const auto unpacked = fixture.root / "unpacked";
  // The folder "sub" is empty and gives an entry without files. Names are packed in sorted order,
  // which puts Mon film.zezera and film.mp4 ahead of manifest.json, so the import also has to cope
  // with a manifest that is not first.
  run_python(R"(
import os, sys, zipfile
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
os.makedirs(os.path.join(sys.argv[2], "sub"))
os.chdir(sys.argv[2])
with zipfile.ZipFile(sys.argv[3], "w") as z:
    for top in sorted(os.listdir(".")):
        for folder, dirs, files in os.walk(top) if os.path.isdir(top) else [(None, [], [top])]:
            if folder is not None:
                z.write(folder)
            for name in files:
                z.write(name if folder is None else os.path.join(folder, name))
)",
             {archive.string(), unpacked.string(), (fixture.root / "rezipped.zezerapkg").string()});
  const auto listing = zip_listing(fixture.root / "rezipped.zezerapkg");
  std::set<std::string> names;
  for (const auto& entry : listing) names.insert(entry["name"]);
  // Guards the premise: without folder entries in the new archive, the import below would prove
  // nothing about them.
  ASSERT_TRUE(names.contains("stems/") && names.contains("sub/"));

  auto imported = import_project_archive_file(
      fixture.targets(fixture.root / "rezipped.zezerapkg", "imported"), [](auto&) {});
  ASSERT_TRUE(imported.ok()) << imported.error().value;
  // The folder entries must neither be refused as irregular files nor produce files of their own.
  EXPECT_EQ(files_under(fixture.root / "imported"),
            (std::set<std::string>{"dest/Mon film.zezera", "dest/film.mp4", "stems/voix-é.wav",
                                   "stems/vide.wav", "recordings/take1.wav"}));
}

TEST(ProjectArchive, EntryFileNames) {
  const struct {
    const char* name;
    // nullopt means that the entry name yields no usable file name.
    std::optional<std::string> file;
  } cases[] = {
      {"a.wav", "a.wav"},       {"sub/a.wav", "a.wav"},   {"C:x.wav", "x.wav"},
      {"../../x.wav", "x.wav"}, {"a\\b\\c.wav", "c.wav"}, {"a/./", "a"},
      {"a/..", std::nullopt},   {"", std::nullopt},       {"/", std::nullopt},
      {".", std::nullopt},      {"C:\\", std::nullopt},   {"x/.", "x"},
  };
  // Both slashes separate parts, a drive prefix is dropped, and empty or "." parts at the end are
  // skipped: a/./ gives a. A final ".." is not resolved but gives no name, as a/.. shows.
  for (const auto& c : cases) {
    EXPECT_EQ(archive_entry_file_name(c.name), c.file) << c.name;
  }
}

}  // namespace
