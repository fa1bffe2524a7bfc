// The engine's exception. It is thrown as a pointer to a newly allocated object
// (throw new mr_exception(...)); whoever catches the mr_exception* deletes it.
#pragma once

#include <exception>
#include <ostream>
#include <string>

namespace marel {
namespace common {

struct mr_exception_data {
    int code;
    std::string message;
    std::string file;
    std::string function;
    int line;
};

class mr_exception : public std::exception {
public:
    mr_exception();                                       // code -1, empty texts, line -1
    explicit mr_exception(int code);
    mr_exception(int code, const std::string& message);
    mr_exception(int code, const std::string& message, const std::string& file,
                 const std::string& function, int line);
    mr_exception(const mr_exception& other);
    mr_exception& operator=(const mr_exception& other);
    ~mr_exception() override;

    const char* what() const noexcept override;           // the message
    int GetCode() const;
    const std::string& GetMessage() const;
    // "mr_exception[code:N, message:..., file:..., function:..., line:N]"; the
    // texts only when not empty, the line only when greater than 0.
    std::string ToString() const;

private:
    mr_exception_data* mData;                             // owned
};

// Writes the message alone.
std::ostream& operator<<(std::ostream& out, const mr_exception& e);

}  // namespace common
}  // namespace marel
