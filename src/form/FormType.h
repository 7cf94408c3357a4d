#pragma once

// The type of a form (Form::type): read as the string it is, written only
// whole, by assignment, so that the lookups by type of the tree the form
// belongs to hear of every change. Writing a character in place does not
// compile. A copy belongs to no form.

#include <string>
#include <string_view>

class Form;

class FormType : public std::string {
 public:
  FormType() = default;
  FormType(const FormType& other) : std::string(other) {}
  FormType(const char* text) : std::string(text) {}
  FormType& operator=(const FormType& other) { return Assign(std::string(other)); }
  FormType& operator=(const std::string& text) { return Assign(std::string(text)); }
  FormType& operator=(std::string&& text) { return Assign(std::move(text)); }
  FormType& operator=(std::string_view text) { return Assign(std::string(text)); }
  FormType& operator=(const char* text) { return Assign(std::string(text)); }

  // Read-only access to the characters.
  const char& operator[](size_type i) const { return std::string::operator[](i); }
  const char& at(size_type i) const { return std::string::at(i); }
  const char& front() const { return std::string::front(); }
  const char& back() const { return std::string::back(); }
  const char* data() const { return std::string::data(); }
  const_iterator begin() const { return std::string::begin(); }
  const_iterator end() const { return std::string::end(); }
  const_reverse_iterator rbegin() const { return std::string::rbegin(); }
  const_reverse_iterator rend() const { return std::string::rend(); }

  // Changes in place are not offered: assign a new type instead.
  void clear() = delete;
  void push_back(char) = delete;
  void pop_back() = delete;
  void resize(size_type) = delete;
  void swap(std::string&) = delete;
  template <typename... Args>
  std::string& assign(Args&&...) = delete;
  template <typename... Args>
  std::string& append(Args&&...) = delete;
  template <typename... Args>
  std::string& insert(Args&&...) = delete;
  template <typename... Args>
  std::string& erase(Args&&...) = delete;
  template <typename... Args>
  std::string& replace(Args&&...) = delete;
  template <typename T>
  std::string& operator+=(const T&) = delete;

 private:
  friend class Form;
  FormType(FormType&& other) noexcept : std::string(std::move(other)) {}
  explicit FormType(std::string text) : std::string(std::move(text)) {}

  FormType& Assign(std::string text);

  // The form whose type this is; none for a type apart from a form.
  Form* owner_ = nullptr;
};
