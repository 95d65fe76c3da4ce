// ovpack: builds, lists and checks ".ovpack" files.
//   ovpack build MANIFEST OUT.ovpack
//   ovpack list PACK.ovpack
//   ovpack check PACK.ovpack
// A manifest is a text file, one directive per line ('#' starts a comment):
//   TYPE NAME FILE [ALIAS ...]   an asset; TYPE is mesh, texture, shader, blob, font, atlas, skeleton,
//                                skin or clip; FILE is relative to the manifest; a blob file gets the
//                                8-byte blob header put in front of it, other files are payloads as built
//   meta NAME KEY VALUE...       a metadata record for the asset NAME: key ov_hash64(KEY), the text VALUE
//   keep_metadata                asks the engine to keep the metadata region
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/hash.h"
#include "engine/resource/resource.h"
#include "tools/pack/pack_writer.h"

// Only a regular file is read: a folder has no bytes, and a device or FIFO may never end
// (or never begin). Everything the tool reads must fit the pack's 32-bit sizes.
static bool regular_file(const std::string& path, uint64_t* size, std::string* why) {
    // stat follows symbolic links, so a link to a regular file is accepted.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *why = "cannot read " + path + " (" + strerror(errno) + ")";
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *why = path + " is a folder, not a file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + " is not a regular file";
        return false;
    }
    // The largest size accepted is 4294967295 bytes, the most a 32-bit size field can hold.
    if ((uint64_t)st.st_size > 0xFFFFFFFFu) {
        *why = path + " is larger than 4 GiB";
        return false;
    }
    *size = (uint64_t)st.st_size;
    return true;
}

// Reads the whole file, or returns false with the reason in why. The type and size checks come
// before fopen because opening a FIFO can block.
static bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* why) {
    uint64_t size = 0;
    if (!regular_file(path, &size, why)) return false;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        *why = "cannot read " + path + " (" + strerror(errno) + ")";
        return false;
    }
    out->resize(size);
    // An empty file skips fread, as an empty vector may have no buffer. Otherwise the read must
    // deliver exactly the size stat reported, so a file that shrank in between counts as
    // unreadable.
    bool ok = (size == 0 || fread(out->data(), 1, size, f) == size) && !ferror(f);
    fclose(f);
    if (!ok) *why = "cannot read " + path;
    return ok;
}

// Keeps the trailing slash so a file name can be appended directly: "ui/pack.txt" gives "ui/", and
// "pack.txt" gives an empty string, meaning the current folder.
static std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Returns the exit code: 0 when the pack is written, 1 when the manifest or the pack is refused, 2
// when an input cannot be read. The first bad line ends the build, and the output path is not
// touched until the whole manifest has been read.
static int cmd_build(const std::string& manifest, const std::string& out_path) {
    uint64_t manifest_size = 0;
    std::string why;
    std::ifstream in;
    if (regular_file(manifest, &manifest_size, &why)) in.open(manifest);
    if (!in.is_open()) {
        // An empty why means the file passed regular_file but could not be opened.
        fprintf(stderr, "ovpack: %s\n", why.empty() ? ("cannot read " + manifest).c_str() : why.c_str());
        return 2;
    }
    std::string base = folder_of(manifest);
    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    // Maps an asset's name to its index in the writer. Aliases are not entered, so a meta line
    // must use the primary name and come after the asset's own line.
    std::map<std::string, uint32_t> by_name;
    std::string line;
    int line_no = 0;
    uint32_t entries = 0;  // assets and aliases: each takes one record of the engine's asset table
    // Returns 1 so a caller can report and leave in one statement; unreadable does the same with 2
    // for input that could not be read.
    auto bad = [&](const std::string& why) {
        fprintf(stderr, "%s:%d: %s\n", manifest.c_str(), line_no, why.c_str());
        return 1;
    };
    auto unreadable = [&](const std::string& why) {
        fprintf(stderr, "%s:%d: %s\n", manifest.c_str(), line_no, why.c_str());
        return 2;
    };
    // Prints its own message on failure, so callers just return 1. The count goes up before the
    // test, which lets exactly OV_RES_MAX_ASSETS entries through.
    auto count_entry = [&]() {
        if (++entries <= OV_RES_MAX_ASSETS) return true;
        bad("more than " + std::to_string((unsigned)OV_RES_MAX_ASSETS) +
            " assets and aliases; the engine's asset table cannot hold them");
        return false;
    };
    while (std::getline(in, line)) {
        line_no++;
        size_t hash = line.find('#');
        // The cut applies anywhere in the line, even inside a word or a meta value: "meta logo
        // note a#b" stores "a".
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) continue;
        if (first == "keep_metadata") {
            w.keep_metadata = 1;
            continue;
        }
        if (first == "meta") {
            std::string name, key, value;
            if (!(words >> name >> key)) return bad("meta needs NAME KEY VALUE");
            // Takes the rest of the line as the value, keeping inner and trailing spaces. With
            // nothing after KEY the value stays empty and a record of size 0 is added.
            std::getline(words >> std::ws, value);
            auto it = by_name.find(name);
            if (it == by_name.end()) return bad("meta for unknown asset \"" + name + "\"");
            ov_pack_writer_add_metadata(&w, it->second, ov_hash64(key.c_str()), value.data(), value.size());
            continue;
        }
        uint8_t type = ov_pack_type_from_name(first);
        // Type 0 is how ov_pack_type_from_name says that no name matched.
        if (!type) return bad("unknown asset type \"" + first + "\"");
        std::string name, file;
        if (!(words >> name >> file)) return bad("an asset needs TYPE NAME FILE");
        std::vector<uint8_t> bytes;
        // file[0] exists because a successful word read yields at least one character.
        std::string path = file[0] == '/' ? file : base + file;
        if (!read_file(path, &bytes, &why)) return unreadable(why);
        if (!count_entry()) return 1;
        uint32_t index = type == OV_ASSET_BLOB ? ov_pack_writer_add_blob(&w, name, bytes.data(), bytes.size())
                                               : ov_pack_writer_add(&w, name, type, bytes.data(), bytes.size());
        // The asset is already in the writer here, but a failed check abandons the build before
        // anything is written. Blobs are skipped since their header was just generated; an empty
        // one is refused later by ov_pack_writer_build.
        if (type != OV_ASSET_BLOB && !ov_res_check_asset(type, bytes.data(), (uint32_t)bytes.size())) {
            return bad(first + " \"" + name + "\" fails its header check (magic, version or size)");
        }
        by_name[name] = index;
        std::string alias;
        // Words left on the line are aliases, and each uses up a table entry just like an asset.
        while (words >> alias) {
            if (!count_entry()) return 1;
            ov_pack_writer_add_alias(&w, index, alias);
        }
    }
    std::string error;
    if (!ov_pack_writer_write_file(&w, out_path, &error)) {
        fprintf(stderr, "ovpack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

static uint32_t s_activated;
// Stands in for real activation: it ignores the payload and returns a fresh number, starting at 1,
// so parsing can run without creating any resources.
static uint32_t check_activate(const uint8_t* data, uint32_t size) {
    (void)data;
    (void)size;
    return ++s_activated;
}

// Runs the engine's own parser over the file: 0 ok, 1 refused (the log carries the reason), 2 unreadable.
static int parse_with_engine(const std::string& path, uint32_t pack_id) {
    // On 0 the resource system stays up, because the callers go on to read its pack slot and
    // records; they must finish with ov_res_shutdown.
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_file(path, &bytes, &why)) {
        fprintf(stderr, "ovpack: %s\n", why.c_str());
        return 2;
    }
    ov_res_init(nullptr);
    ov_asset_handler_t h = {};
    h.activate = check_activate;
    for (uint8_t t = 1; t <= OV_ASSET_TYPE_LAST; t++) {
        if (t != OV_ASSET_BLOB) ov_res_register_handler(t, &h);
    }
    ov_res_mount(pack_id, 0);
    uint32_t size = (uint32_t)bytes.size();
    // malloc(0) may return null, so an empty file still gets a one-byte buffer and the parser is
    // told size 0.
    uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
    if (size) memcpy(copy, bytes.data(), size);
    // The buffer is released here on refusal alone; after success the callers read the pack
    // through the slot's blob.
    if (parse_pack(pack_id, copy, size) != 0) {
        free(copy);
        return 1;
    }
    return 0;
}

// Checks in two stages: the engine's parser must accept the pack, then each primary asset's
// payload header is tested. A bad payload does not stop the loop, so one run reports them all.
static int cmd_check(const std::string& path) {
    uint32_t id = ov_hash32("ovpack/check");
    int rc = parse_with_engine(path, id);
    if (rc != 0) {
        if (rc == 1) fprintf(stderr, "%s: refused\n", path.c_str());
        return rc == 2 ? 2 : 1;
    }
    const ov_pack_slot_t* slot = ov_res_pack_slot(ov_res_find_pack(id));
    int bad = 0;
    for (uint32_t i = 0; i < ov_res_high_water(); i++) {
        const ov_asset_record_t* a = ov_res_asset_record((uint16_t)i);
        // Skips unused records and aliases. An alias has another record as its owner and shares
        // that payload, which would otherwise be reported twice.
        if (!a->name_hash || a->owner != i) continue;
        const uint8_t* data = slot->blob + a->data_offset;
        if (a->type == OV_ASSET_BLOB) {
            // A payload exactly as long as the blob header is refused; one more byte passes.
            if (a->data_size <= OV_BLOB_HEADER_SIZE) {
                fprintf(stderr, "%s: blob 0x%016llX holds no data after its header\n", path.c_str(),
                        (unsigned long long)a->name_hash);
                bad = 1;
            }
        } else if (!ov_res_check_asset(a->type, data, a->data_size)) {
            fprintf(stderr, "%s: %s 0x%016llX fails its header check\n", path.c_str(), ov_asset_type_name(a->type),
                    (unsigned long long)a->name_hash);
            bad = 1;
        }
    }
    if (!bad) printf("%s: ok (%u assets)\n", path.c_str(), ov_res_asset_count());
    ov_res_shutdown();
    // The flag doubles as the exit code, 1 if any payload failed.
    return bad;
}

// The same listing the engine's dump_pack writes to its log.
static int cmd_list(const std::string& path) {
    uint32_t id = ov_hash32("ovpack/list");
    int rc = parse_with_engine(path, id);
    // A refused pack gives 1 with no message from here, as the reason is in the engine's log.
    if (rc != 0) return rc == 2 ? 2 : 1;
    const ov_pack_slot_t* slot = ov_res_pack_slot(ov_res_find_pack(id));
    printf("  Pack 0x%08X  prio=%d  state=%d  blob=%s (%u bytes)\n", id, slot->priority, slot->state,
           slot->blob ? "yes" : "no", slot->size);
    ov_pack_header_t h;
    // Copying into a local struct avoids any demand on the alignment of the blob's bytes.
    memcpy(&h, slot->blob, sizeof h);
    // Counts the whole entries that fit between the fixed header and header_size. Taking the
    // smaller of this and entry_count keeps the loop inside the table, and padding after the table
    // is not listed as entries.
    uint32_t fit = (h.header_size - OV_PACK_HEADER_SIZE) / OV_PACK_ENTRY_SIZE;
    uint32_t n = h.entry_count < fit ? h.entry_count : fit;
    for (uint32_t i = 0; i < n; i++) {
        ov_pack_entry_t e;
        memcpy(&e, slot->blob + OV_PACK_HEADER_SIZE + (size_t)i * OV_PACK_ENTRY_SIZE, sizeof e);
        // An alias gets its own line, showing its own hash with the type and size of the payload
        // it shares.
        printf("    [%u] 0x%016llX  %-8s  %u bytes\n", i, (unsigned long long)e.name_hash, ov_asset_type_name(e.type),
               e.data_size);
    }
    ov_res_shutdown();
    return 0;
}

static int usage(void) {
    fprintf(stderr,
            "usage: ovpack build MANIFEST OUT.ovpack\n"
            "       ovpack list PACK.ovpack\n"
            "       ovpack check PACK.ovpack\n");
    return 2;
}

int main(int argc, char** argv) {
    // Guarantees that argv[1] and argv[2] exist. The exact argc tests below send surplus arguments
    // to the usage text as well.
    if (argc < 3) return usage();
    std::string cmd = argv[1];
    if (cmd == "build" && argc == 4) return cmd_build(argv[2], argv[3]);
    if (cmd == "list" && argc == 3) return cmd_list(argv[2]);
    if (cmd == "check" && argc == 3) return cmd_check(argv[2]);
    return usage();
}
