/*
 * Implements the engine's exception, whose fields live in one heap record owned by the object.
 * Each constructor allocates that record, copying clones it, assignment overwrites it in place,
 * and the destructor frees it. what() and operator<< give only the message, while ToString builds
 * the longer form from whichever fields are set.
 */
#include "libkrcore/common/mr_exception.h"

namespace marel {
namespace common {

mr_exception::mr_exception() : mData(new mr_exception_data{-1, "", "", "", -1}) {}

mr_exception::mr_exception(int code) : mData(new mr_exception_data{code, "", "", "", -1}) {}

mr_exception::mr_exception(int code, const std::string& message)
    : mData(new mr_exception_data{code, message, "", "", -1}) {}

mr_exception::mr_exception(int code, const std::string& message, const std::string& file,
                           const std::string& function, int line)
    : mData(new mr_exception_data{code, message, file, function, line}) {}

// The copy gets a fresh record rather than the same pointer; sharing it would make both
// destructors free one record.
mr_exception::mr_exception(const mr_exception& other)
    : std::exception(other), mData(new mr_exception_data(*other.mData)) {}

mr_exception& mr_exception::operator=(const mr_exception& other) {
    if (this != &other)
        *mData = *other.mData;
    return *this;
}

mr_exception::~mr_exception() { delete mData; }

const char* mr_exception::what() const noexcept { return mData->message.c_str(); }

int mr_exception::GetCode() const { return mData->code; }

const std::string& mr_exception::GetMessage() const { return mData->message; }

std::string mr_exception::ToString() const {
    std::string text = "mr_exception[code:" + std::to_string(mData->code);
    if (!mData->message.empty())
        text += ", message:" + mData->message;
    if (!mData->file.empty())
        text += ", file:" + mData->file;
    if (!mData->function.empty())
        text += ", function:" + mData->function;
    // Zero and the default -1 both count as no line, so a line of 0 leaves ", line:" out.
    if (mData->line > 0)
        text += ", line:" + std::to_string(mData->line);
    text += "]";
    return text;
}

std::ostream& operator<<(std::ostream& out, const mr_exception& e) {
    return out << e.GetMessage();
}

}  // namespace common
}  // namespace marel
