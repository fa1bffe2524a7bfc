// A named file type bound to the signature checkers of one carvable format,
// for the file-system scans that ask of one buffer whether it is a FAT
// directory head, a directory segment or an MFT record. Construct, Init once,
// then CheckType any number of times (Init uses the global signature list as
// scratch space: never while a carving run has signatures registered).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "libkrcore/carve/carve_contract.h"

class KrFileDescriptor;

typedef std::list<boost::shared_ptr<KrFileDescriptor>> KrFileTypeResults;

class KrTypeChecker {
public:
    KrTypeChecker(const std::string& signature, uint32_t length, uint32_t offset, header_check_fn header_check,
                  const std::string& type_name, const boost::shared_ptr<KrFileTypeResults>& results);
    std::string GetTypeName() const { return type_name_; }
    const std::string& GetSignature() const { return signature_; }
    uint32_t GetLength() const { return length_; }
    uint32_t GetOffset() const { return offset_; }
    // False for a null buffer; else whether the header check accepts it.
    bool Check(const unsigned char* buffer, uint32_t size, int safe, const carve_file_record* current,
               carve_file_record* candidate) const;

private:
    std::string signature_;
    uint32_t length_;
    uint32_t offset_;
    header_check_fn header_check_;
    std::string type_name_;
    boost::shared_ptr<KrFileTypeResults> results_;
};

class KrFileType {
public:
    // Binds the first row of format_enable_table with exactly this extension;
    // warns when there is none.
    explicit KrFileType(const std::string& extension);
    // Collects the format's checkers, numbered from 1. 0 for an unbound type.
    int Init();
    // Whether checker checker_no (from 1) accepts a block starting at buffer.
    // Null records stand for an empty current file and a scratch candidate.
    bool CheckType(const unsigned char* buffer, uint32_t buffer_size, const carve_file_record* current,
                   carve_file_record* candidate, int safe, int checker_no);
    std::string GetTypeName() const;
    uint32_t GetCheckerNumber() const { return checker_number_; }
    std::list<boost::shared_ptr<KrTypeChecker>>& GetCheckers() { return checkers_; }
    // Found files the scans attach to the type: 1 when appended, 0 for an empty pointer.
    int AddResult(const boost::shared_ptr<KrFileDescriptor>& file);
    size_t GetResultCount() const;
    boost::shared_ptr<KrFileTypeResults> GetResultList() const { return results_; }

private:
    const format_hint* hint_;
    uint32_t checker_number_;
    std::vector<std::string> signatures_;
    std::vector<uint32_t> lengths_;
    std::vector<uint32_t> offsets_;
    std::list<boost::shared_ptr<KrTypeChecker>> checkers_;
    uint32_t unrecovered_;
    uint32_t recovered_;
    boost::shared_ptr<KrFileTypeResults> results_;
};
