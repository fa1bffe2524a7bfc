/*
 * Binds a file type to one format_hint row and turns that format's registered signatures into
 * KrTypeChecker objects. Init borrows the global file_check_plist: it empties it, lets the
 * format's registration operation fill it, copies each entry into a checker, then frees the list
 * again. CheckType selects a checker by its 1-based number and runs its header check, supplying
 * reset scratch records when the caller passes none. Every checker holds the same result list as
 * its type, so results added through the type are the ones the checkers see.
 */
#include "libkrcore/carve/KrFileType.h"

#include <iterator>

#include "libkrcore/common/logger.h"

KrTypeChecker::KrTypeChecker(const std::string& signature, uint32_t length, uint32_t offset,
                             header_check_fn header_check, const std::string& type_name,
                             const boost::shared_ptr<KrFileTypeResults>& results)
    : signature_(signature), length_(length), offset_(offset), header_check_(header_check), type_name_(type_name),
      results_(results) {}

bool KrTypeChecker::Check(const unsigned char* buffer, uint32_t size, int safe, const carve_file_record* current,
                          carve_file_record* candidate) const {
    if (!buffer || !header_check_) return false;
    // The header check returns an int; any non-zero value counts as acceptance.
    return header_check_(buffer, size, safe, current, candidate) != 0;
}

KrFileType::KrFileType(const std::string& extension)
    : hint_(find_format_hint(format_enable_table, extension)), checker_number_(0), unrecovered_(0), recovered_(0),
      results_(new KrFileTypeResults()) {
    if (!hint_) {
        log_warning(">>> KrFileType constructor: unable to find file type");
        log_warning(extension);
    }
}

std::string KrFileType::GetTypeName() const { return hint_ ? hint_->extension : std::string(); }

int KrFileType::Init() {
    if (!hint_) {
        log_warning(">>> KrFileType::Init: trying to init an empty file type.");
        return 0;
    }
    // A repeated Init resets only the counter, while signatures_, offsets_, lengths_ and checkers_
    // keep their earlier entries.
    if (checker_number_ != 0) {
        log_warning(">>. KrFileType::Init: wrong checker_number_, may cuased by multiple initializations");
        log_warning(GetTypeName());
        checker_number_ = 0;
    }
    // Leftover entries are freed first so that only this format's signatures are copied below.
    if (!td_list_empty(&file_check_plist)) {
        log_warning(">>> KrFileType::Init: about to clean all checkers in file_check_plist.");
        log_warning(GetTypeName());
        free_file_check_plist();
    }
    // The registration operation receives this local stat, and the checkers built below copy no
    // pointer to it, so it may go out of scope once the list is freed.
    format_stat stat = {0, 0, nullptr};
    if (hint_->register_signatures) hint_->register_signatures(&stat);
    if (td_list_empty(&file_check_plist)) {
        log_error(">>> KrFileType::Init: Unable to init file_check_t");
        log_error(GetTypeName());
    } else {
        for (td_list_link* l = file_check_plist.next; l != &file_check_plist; l = l->next) {
            const file_check_t* sig = td_list_entry<file_check_t>(l);
            // The bytes are copied so that each checker outlives the list entry. A null value
            // gives an empty signature whatever length says.
            const std::string bytes(reinterpret_cast<const char*>(sig->value), sig->value ? sig->length : 0);
            ++checker_number_;
            offsets_.push_back(sig->offset);
            lengths_.push_back(sig->length);
            signatures_.push_back(bytes);
            checkers_.push_back(boost::shared_ptr<KrTypeChecker>(
                new KrTypeChecker(bytes, sig->length, sig->offset, sig->header_check, GetTypeName(), results_)));
        }
        unrecovered_ = stat.unrecovered;
        recovered_ = stat.recovered;
    }
    // The list is freed on both paths and is empty afterwards. Init returns 1 even when the format
    // registered no signature.
    free_file_check_plist();
    return 1;
}

bool KrFileType::CheckType(const unsigned char* buffer, uint32_t buffer_size, const carve_file_record* current,
                           carve_file_record* candidate, int safe, int checker_no) {
    // Only 1 to checker_number_ is accepted; with 3 checkers, both 0 and 4 are logged and
    // rejected.
    if (checker_no < 1 || static_cast<uint32_t>(checker_no) > checker_number_) {
        log_error(">>> KrFileType::CheckType: wrong checker No.");
        log_error("Input: " + std::to_string(checker_no) + ", total checker number: " +
                  std::to_string(checker_number_));
        return false;
    }
    auto it = checkers_.begin();
    // checkers_ is a list, so reaching checker n means walking n - 1 nodes.
    std::advance(it, checker_no - 1);
    // The scans call this once per cluster: the stand-in records live on the
    // stack only when asked for (a record holds a 2 KiB name).
    carve_file_record local_current;
    carve_file_record local_candidate;
    // A reset record has no format (stat null), so the header check sees no file in progress.
    if (!current) current = carve_file_record_reset(&local_current);
    if (!candidate) candidate = carve_file_record_reset(&local_candidate);
    return (*it)->Check(buffer, buffer_size, safe, current, candidate);
}

int KrFileType::AddResult(const boost::shared_ptr<KrFileDescriptor>& file) {
    if (!file) return 0;
    // No duplicate check: adding the same descriptor twice lists it twice.
    results_->push_back(file);
    return 1;
}

size_t KrFileType::GetResultCount() const { return results_->size(); }
