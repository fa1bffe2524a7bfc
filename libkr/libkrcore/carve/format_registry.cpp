// The signature registry: signatures are registered sorted into
// file_check_plist, then moved into an index of nodes by byte offset, each
// with 256 buckets chosen by the block's byte at that offset. The carving
// loop looks every block up here, so the look-up is a short walk over a
// vector of nodes and one bucket per node.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/common/core_log.h"

// An empty circular list: the head links to itself both ways.
td_list_link file_check_plist = {&file_check_plist, &file_check_plist};

namespace {

// One node per byte offset; a block picks a bucket by its own byte at that offset.
struct signature_index_node {
    uint32_t offset;
    std::vector<file_check_t*> buckets[256];
};

// Ascending offset; owned nodes.
std::vector<signature_index_node*> g_index;

// The new signature goes after every entry that compares less than or equal to it, so the bucket
// stays sorted and equal entries keep insertion order.
void bucket_insert(std::vector<file_check_t*>& bucket, file_check_t* sig) {
    auto it = bucket.begin();
    while (it != bucket.end() && file_check_compare(*it, sig) <= 0) ++it;
    bucket.insert(it, sig);
}

// A signature joins the first node whose offset falls inside its bytes, in the bucket for its own
// byte at that offset; otherwise it gets a new node before the first node with a larger offset.
// Example: with only a node at 0, a 7-byte signature at 25 gets a new node at 25. A zero-length
// signature always gets a new node at the end, filed in bucket 0.
void index_add(file_check_t* sig) {
    size_t at = g_index.size();
    if (sig->length > 0) {
        for (size_t i = 0; i < g_index.size(); ++i) {
            signature_index_node* node = g_index[i];
            if (node->offset >= sig->offset && node->offset - sig->offset < sig->length) {
                bucket_insert(node->buckets[sig->value[node->offset - sig->offset]], sig);
                return;
            }
            if (node->offset > sig->offset) {
                at = i;
                break;
            }
        }
    }
    auto* node = new signature_index_node();
    node->offset = sig->offset;
    node->buckets[sig->length > 0 ? sig->value[0] : 0].push_back(sig);
    g_index.insert(g_index.begin() + static_cast<std::ptrdiff_t>(at), node);
}

}  // namespace

void td_list_free(td_list_link* head) {
    while (!td_list_empty(head)) {
        td_list_link* e = head->next;
        td_list_unlink(e);
        free(e);
    }
}

// Zero-length signatures sort first, then lower offsets, then bytes over the common length; when
// one value is a prefix of the other, the longer one sorts first. Example: "ABC" sorts before
// "AB".
int file_check_compare(const file_check_t* a, const file_check_t* b) {
    if (a->length == 0 && b->length != 0) return -1;
    if (a->length != 0 && b->length == 0) return 1;
    if (a->offset != b->offset) return a->offset < b->offset ? -1 : 1;
    const uint32_t n = a->length < b->length ? a->length : b->length;
    if (n > 0) {
        const int c = std::memcmp(a->value, b->value, n);
        if (c != 0) return c;
    }
    if (a->length == b->length) return 0;
    return b->length > a->length ? 1 : -1;
}

void register_header_signature(uint32_t offset, const void* value, uint32_t length, header_check_fn check,
                               format_stat* stat) {
    auto* sig = static_cast<file_check_t*>(checked_malloc(sizeof(file_check_t)));
    sig->value = static_cast<const unsigned char*>(value);
    // A null value is registered as length 0.
    sig->length = value ? length : 0;
    sig->offset = offset;
    sig->header_check = check;
    sig->stat = stat;
    // Before the first entry that sorts after it: equal entries keep registration order.
    td_list_link* at = file_check_plist.next;
    while (at != &file_check_plist && file_check_compare(td_list_entry<file_check_t>(at), sig) <= 0)
        at = at->next;
    td_list_insert_before(&sig->link, at);
}

void free_file_check_plist() { td_list_free(&file_check_plist); }

// Entries are taken from the tail until the list is empty, so everything registered before this
// call moves into the index. Returns how many moved.
uint32_t build_signature_index() {
    uint32_t moved = 0;
    while (!td_list_empty(&file_check_plist)) {
        td_list_link* last = file_check_plist.previous;
        td_list_unlink(last);
        index_add(td_list_entry<file_check_t>(last));
        ++moved;
    }
    return moved;
}

// Frees every signature and node, leaving an empty index.
void free_signature_index() {
    for (signature_index_node* node : g_index) {
        for (auto& bucket : node->buckets)
            for (file_check_t* sig : bucket) free(sig);
        delete node;
    }
    g_index.clear();
}

uint32_t signature_index_node_count() { return static_cast<uint32_t>(g_index.size()); }

// Nodes are tried in index order, skipping those whose offset lies beyond the block, and only the
// bucket for the block's byte there is searched. The first signature that matches fully and whose
// header check accepts is returned, with candidate->stat set to its format. Returns null when none
// accepts.
const file_check_t* signature_index_lookup(const unsigned char* block, uint32_t size, int safe,
                                           const carve_file_record* current, carve_file_record* candidate) {
    for (const signature_index_node* node : g_index) {
        if (node->offset >= size) continue;
        for (file_check_t* sig : node->buckets[block[node->offset]]) {
            // Signatures past the readable window cannot be compared.
            if (sig->length > 0 &&
                (sig->offset > size || sig->length > size - sig->offset ||
                 std::memcmp(block + sig->offset, sig->value, sig->length) != 0))
                continue;
            if (sig->header_check && sig->header_check(block, size, safe, current, candidate) != 0) {
                candidate->stat = sig->stat;
                return sig;
            }
        }
    }
    return nullptr;
}

// Only enabled rows get a stat. The array has one extra slot whose null hint ends it. Each row's
// register function receives its own stat. Only then is the index built, so the enable flags are
// read at this call.
format_stat* format_stats_new(const format_enable_entry* table) {
    size_t count = 0;
    for (const format_enable_entry* row = table; row->hint; ++row)
        if (row->enable) ++count;
    auto* stats = static_cast<format_stat*>(checked_malloc((count + 1) * sizeof(format_stat)));
    format_stat* next = stats;
    for (const format_enable_entry* row = table; row->hint; ++row) {
        if (!row->enable) continue;
        next->hint = row->hint;
        next->unrecovered = next->recovered = 0;
        if (row->hint->register_signatures) row->hint->register_signatures(next);
        ++next;
    }
    next->hint = nullptr;
    const uint32_t n = build_signature_index();
    clog_print(8, "%u first-level signatures enabled\n", n);
    return stats;
}

// Clears every field and leaves the location link pointing to itself.
carve_file_record* carve_file_record_reset(carve_file_record* file) {
    file->filename[0] = '\0';
    file->file_time = 0;
    file->stat = nullptr;
    file->output = nullptr;
    file->file_size = 0;
    file->file_size_on_disk = 0;
    file->extension = nullptr;
    file->minimum_size = 0;
    file->good_offset = 0;
    file->error_offset = 0;
    file->extra = 0;
    file->expected_size = 0;
    file->check_reads = 0;
    file->data_check = nullptr;
    file->end_check = nullptr;
    file->rename_file = nullptr;
    file->resume_offset = 0;
    file->resume_status = 0;
    file->checker_flags = 0;
    file->exact_end = 0;
    td_list_init(&file->location.link);
    file->location.start = 0;
    file->location.end = 0;
    file->location.data = 0;
    return file;
}

// After the byte copy, the location link would still point into src's list, so it is reset to an
// empty link.
void carve_file_record_copy(carve_file_record* dst, const carve_file_record* src) {
    std::memcpy(dst, src, sizeof(carve_file_record));
    td_list_init(&dst->location.link);
}
