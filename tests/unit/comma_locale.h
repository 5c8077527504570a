// The German locale, which writes a decimal comma, for the life of a test: number texts that must
// carry a point are checked under it. The test machine has it generated.
#pragma once

#include <clocale>
#include <locale>
#include <string>

namespace velantis {

class CommaLocale {
  public:
    CommaLocale() {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        saved_ = previous != nullptr ? previous : "C";
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (active_) std::locale::global(std::locale("de_DE.UTF-8"));
    }
    ~CommaLocale() {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, saved_.c_str());
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // False when the locale is not installed: the test then proves nothing about it.
    [[nodiscard]] bool active() const { return active_; }

  private:
    std::string saved_;
    bool active_ = false;
};

}  // namespace velantis
