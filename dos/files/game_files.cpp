/*
 * Builds one map from normalized names to entries that say where each file's bytes live: on the
 * host, in a CD image or in memory. detect and from_program fill the map, and the order in which
 * they add sources matters because a folder scan never replaces a key already present. Both then
 * unpack the installer and make the directory file, steps that work on what was gathered before.
 * Afterwards lookups normalize the requested name the same way, open gives each caller its own
 * File, and read_program loads the executable whole through read_entry.
 */
#include "dos/files/game_files.h"

#include "dos/files/image.h"
#include "dos/files/names.h"

#include <algorithm>
#include <functional>

namespace qln::dos {
namespace fs = std::filesystem;

namespace {

// The chosen folder and two levels of subfolders are scanned.
constexpr int max_folder_depth = 2;

// Visits every non-directory entry of folder down to max_folder_depth.
// A folder that cannot be opened contributes nothing; an error while
// advancing through one is the host's and is raised.
void walk_folder(const fs::path& folder, const std::string& prefix, int depth,
                 const std::function<void(const fs::directory_entry&, const std::string& key)>& visit)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    for (fs::directory_iterator end; it != end;) {
        const fs::directory_entry& entry = *it;
        // Keys grow on the way down: X.RM inside the folder DATA becomes "data/" + "x.rm", the
        // same form normalize_name gives a requested DATA\X.RM.
        const std::string key = prefix + lower(utf8(entry.path().filename()));
        std::error_code type_error;
        // When the host cannot tell the type, is_directory returns false and the entry is visited
        // like a file.
        if (entry.is_directory(type_error)) {
            if (depth < max_folder_depth)
                walk_folder(entry.path(), key + "/", depth + 1, visit);
        } else {
            visit(entry, key);
        }
        it.increment(ec);
        if (ec)
            throw fs::filesystem_error("directory_iterator::operator++", ec);
    }
}

} // namespace

// Every lookup depends on this matching the stored keys. "D:\STTNG\A.DAT" turns into
// "D:/STTNG/A.DAT", loses its drive, then its leading slash, and ends as "sttng/a.dat".
std::string normalize_name(std::string_view name)
{
    std::string n(name);
    std::replace(n.begin(), n.end(), '\\', '/');
    if (n.size() > 1 && n[1] == ':')
        n.erase(0, 2);
    while (n.size() > 1 && n.compare(0, 2, "./") == 0)
        n.erase(0, 2);
    // For a name made only of slashes the search yields npos, which min cuts to the length, so the
    // result is empty.
    n.erase(0, std::min(n.size(), n.find_first_not_of('/')));
    return lower(std::move(n));
}

bool GameFiles::add_entry(const std::string& key, Entry entry)
{
    // emplace leaves an existing entry untouched and reports false, so the first source to add a
    // key keeps it.
    return entries_.emplace(key, std::move(entry)).second;
}

void GameFiles::add_folder(const fs::path& folder)
{
    walk_folder(folder, "", 0, [this](const fs::directory_entry& host, const std::string& key) {
        // Checked before the entry is built, so the host is not asked for the size of a file that
        // would be dropped.
        if (entries_.count(key))
            return;
        Entry entry;
        entry.kind = Entry::Kind::Disk;
        entry.host_path = host.path();
        std::error_code ec;
        uintmax_t size = host.file_size(ec);
        // If the directory entry cannot give a size, the path is asked directly. Should that fail
        // too, -1 is stored and read_entry reads until the end instead of trusting a length.
        if (ec)
            size = fs::file_size(host.path(), ec);
        entry.size = ec ? -1 : static_cast<int64_t>(size);
        add_entry(key, std::move(entry));
    });
}

std::shared_ptr<GameFiles> GameFiles::detect(const fs::path& where, std::string& message)
{
    auto g = std::make_shared<GameFiles>();
    std::vector<std::string> sources;
    std::error_code ec;
    const fs::file_status status = fs::status(where, ec);

    if (fs::is_regular_file(status)) {
        std::string error;
        if (!g->add_image(where, error)) {
            message = utf8(where.filename()) + ": " + error;
            return nullptr;
        }
        sources.push_back("CD image " + utf8(where.filename()));
        // The image goes in first, so its files win over loose ones beside it. A bare file name
        // has an empty parent path, which stands for the current folder.
        g->add_folder(where.parent_path().empty() ? fs::path(".") : where.parent_path());
    } else if (fs::is_directory(status)) {
        g->add_folder(where);
        sources.push_back("folder " + utf8(where));
        // Images are searched for only when the folder itself lacks the data archive.
        if (!g->exists("sttng.zip")) {
            std::vector<fs::path> candidates;
            walk_folder(where, "", 0, [&](const fs::directory_entry& host, const std::string&) {
                if (has_image_extension(host.path()))
                    candidates.push_back(host.path());
            });
            // Cue sheets are tried first because they can state the sector layout of their data
            // file. The stable partition keeps the order of the walk within both groups.
            std::stable_partition(candidates.begin(), candidates.end(), [](const fs::path& p) { return is_cue_sheet(p); });
            for (const fs::path& candidate : candidates) {
                // Each candidate is loaded into a throwaway set first, so an image without the
                // archive adds nothing to the real one. The first that has it and loads again ends
                // the search.
                GameFiles scratch;
                std::string ignored;
                if (!scratch.add_image(candidate, ignored) || !scratch.exists("sttng.zip"))
                    continue;
                if (g->add_image(candidate, ignored)) {
                    sources.push_back("CD image " + utf8(candidate.filename()));
                    break;
                }
            }
        }
    } else {
        message = "nothing found at " + utf8(where);
        return nullptr;
    }

    // Has to precede the check for sttng.ovl, which may be present only inside the installer
    // archive.
    g->unpack_installer();
    if (g->make_directory_file("sttng.dir", "sttng.zip"))
        sources.push_back("STTNG.DIR made from STTNG.ZIP");
    if (!g->exists("sttng.ovl")) {
        message = "STTNG.OVL (the game program) was not found there, nor the CD's STTNGINS.ZIP.";
        return nullptr;
    }
    // Either the archive with its directory file or two unpacked files will do. The directory file
    // may have been made just above, so this test must follow that step.
    const bool has_data = (g->exists("sttng.zip") && g->exists("sttng.dir")) ||
                          (g->exists("bridge.rm") && g->exists("standard.pal"));
    if (!has_data) {
        message = "the game program is there, but not its data: the CD's STTNG.ZIP is missing. "
                  "Pick the folder that also holds the CD image, or the CD drive.";
        return nullptr;
    }
    for (size_t i = 0; i < sources.size(); ++i)
        g->description_ += (i ? " + " : "") + sources[i];
    message = g->description_;
    return g;
}

std::shared_ptr<GameFiles> GameFiles::from_program(const fs::path& program, const std::vector<fs::path>& data_folders)
{
    auto g = std::make_shared<GameFiles>();
    Entry entry;
    entry.kind = Entry::Kind::Disk;
    entry.host_path = program;
    std::error_code ec;
    const uintmax_t size = fs::file_size(program, ec);
    entry.size = ec ? -1 : static_cast<int64_t>(size);
    // Under its own name too: a program finds itself by argv[0].
    const std::string own = normalize_name(utf8(program.filename()));
    if (!own.empty() && own != "sttng.ovl")
        g->entries_[own] = entry;
    // Set before the folders are scanned, so a different sttng.ovl found there cannot replace the
    // chosen program. The copy under its own name is made first because this line moves entry
    // away.
    g->entries_["sttng.ovl"] = std::move(entry);
    for (const fs::path& folder : data_folders)
        g->add_folder(folder);
    g->unpack_installer();
    g->make_directory_file("sttng.dir", "sttng.zip");
    g->description_ = "program " + utf8(program);
    return g;
}

bool GameFiles::exists(std::string_view name) const
{
    return entries_.count(normalize_name(name)) != 0;
}

std::unique_ptr<File> GameFiles::open(std::string_view name) const
{
    auto found = entries_.find(normalize_name(name));
    if (found == entries_.end())
        return nullptr;
    const Entry& entry = found->second;
    switch (entry.kind) {
    case Entry::Kind::Disk:
        return DiskFile::open(entry.host_path, "rb");
    case Entry::Kind::Image:
        return std::make_unique<ImageFile>(entry.image, entry.first_sector, entry.size);
    case Entry::Kind::InMemory:
        return std::make_unique<MemoryFile>(entry.data);
    }
    return nullptr;
}

std::vector<GameFiles::DirEntry> GameFiles::list(std::string_view dir) const
{
    std::string d = normalize_name(dir);
    // normalize_name strips "./" but leaves a lone "." as it is; both mean the top level here,
    // whose prefix is empty.
    if (d == ".")
        d.clear();
    if (!d.empty() && d.back() != '/')
        d += '/';
    std::vector<DirEntry> result;
    // Keys are sorted, so those sharing a prefix are neighbours and the loop can stop at the first
    // mismatch. For "data/", the key "data/x.rm" is listed as "x.rm", while "data/sub/y.rm" is
    // skipped because a slash remains.
    for (auto it = entries_.lower_bound(d); it != entries_.end() && it->first.compare(0, d.size(), d) == 0; ++it) {
        std::string rest = it->first.substr(d.size());
        if (rest.find('/') == std::string::npos)
            result.push_back({std::move(rest), it->second.size});
    }
    return result;
}

std::vector<uint8_t> GameFiles::read_program() const
{
    auto found = entries_.find("sttng.ovl");
    if (found == entries_.end())
        return {};
    return read_entry(found->second);
}

std::vector<uint8_t> GameFiles::read_entry(const Entry& entry) const
{
    std::unique_ptr<File> file;
    uint64_t size = entry.size < 0 ? 0 : static_cast<uint64_t>(entry.size);
    switch (entry.kind) {
    case Entry::Kind::InMemory:
        // Returns a copy, so the caller may change it without touching the shared bytes.
        return *entry.data;
    case Entry::Kind::Disk:
        file = DiskFile::open(entry.host_path, "rb");
        break;
    case Entry::Kind::Image:
        // A directory record may claim more than the image holds; the buffer
        // is never larger than what can really be read.
        size = std::min<uint64_t>(size, entry.image->sectors_from(entry.first_sector) * logical_sector_size);
        file = std::make_unique<ImageFile>(entry.image, entry.first_sector, entry.size);
        break;
    }
    if (!file)
        return {};
    if (entry.size < 0) {
        // The host could not tell the size when the entry was made: read what is there.
        std::vector<uint8_t> data;
        uint8_t chunk[65536];
        while (uint64_t n = file->read(chunk, sizeof chunk))
            data.insert(data.end(), chunk, chunk + n);
        return data;
    }
    std::vector<uint8_t> data(size);
    // A read that comes up short shrinks the result to the bytes really delivered, leaving no zero
    // padding at the end.
    data.resize(file->read(data.data(), size));
    return data;
}

} // namespace qln::dos
