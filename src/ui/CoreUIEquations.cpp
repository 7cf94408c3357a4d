// Equation trees: an infix text read in one left-to-right pass into operator,
// function, variable and constant forms.
#include <cctype>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "form/Form.h"
#include "ui/CoreUI.h"

namespace {

bool IsFunction(const std::string& word) {
  return word == "sin" || word == "cos" || word == "tan" || word == "ln" || word == "random";
}

// One pass over an infix text. Operators wrap the form they apply to; two
// pending climbs bring the reading back to the enclosing operator once the
// operand of a "*", "/" or "^" has been read.
class InfixReader {
 public:
  Form Read(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      armed_b_now_ = false;
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (std::isdigit(c) || c == '.') {
        ReadDigit(static_cast<char>(c));
      } else if (std::isalpha(c)) {
        i = ReadLetters(text, i);
      } else if (c == '+' || c == '-') {
        Additive(static_cast<char>(c));
      } else if (c == '*' || c == '/' || c == '^') {
        Multiplicative(static_cast<char>(c));
      } else if (c == '(' || c == '[' || c == '{') {
        current_ = Add(current_, "empty");
        in_number_ = false;
      } else if (c == ')' || c == ']' || c == '}') {
        Close();
      }
      // Anything else, a blank for example, is skipped and keeps a number going.
      Climb();
    }
    Form equation("equation");
    equation.AddForm(Form(*root_));
    Form rule("effect_rule");
    rule.AddForm(equation);
    return rule;
  }

 private:
  std::shared_ptr<Form> Add(const std::shared_ptr<Form>& parent, const std::string& type) {
    std::shared_ptr<Form> child = parent->AddFormMove(Form(type));
    last_added_[parent.get()] = child;
    return child;
  }

  void ReadDigit(char c) {
    if (!in_number_) {
      constant_ = Add(current_, "constant");
      number_.assign(1, c);
      in_number_ = true;
    } else {
      number_.push_back(c);
    }
    // The longest prefix that reads as a number: "." alone is 0, ".5" is 0.5.
    constant_->value[0] = static_cast<float>(std::strtod(number_.c_str(), nullptr));
  }

  // Returns the index of the last character read.
  std::size_t ReadLetters(const std::string& text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    const std::string word = text.substr(start, end - start);
    if (IsFunction(word)) {
      current_ = Add(current_, word);
      return end - 1;
    }
    // Each letter of any other word is a variable of its own.
    Add(current_, std::string(1, text[start]));
    return start;
  }

  // The form takes the operator's type and a copy of what it was (new id)
  // becomes its only child. A form wrapped for "*", "/" or "^" also starts
  // afresh: value 0, an empty word and a new id.
  void Wrap(const std::shared_ptr<Form>& form, char op, bool afresh) {
    Form copy(*form);
    copy.uuid.assign(1, Form::GenID());
    form->subforms.clear();
    form->type = std::string(1, op);
    if (afresh) {
      form->value.assign(1, 0.0f);
      form->word.assign(1, std::string());
      form->uuid.assign(1, Form::GenID());
    }
    last_added_[form.get()] = form->AddFormMove(std::move(copy));
  }

  void Additive(char op) {
    if (current_->type == "empty") {
      current_->type = std::string(1, op);
    } else {
      Wrap(current_, op, false);
    }
    in_number_ = false;
  }

  void Multiplicative(char op) {
    in_number_ = false;
    if (current_->type == "empty") {
      current_->type = std::string(1, op);
      return;
    }
    if (current_->type == "+" || current_->type == "-") {
      auto last = last_added_.find(current_.get());
      // Nothing to bind to yet ("-*x"): the operator is dropped.
      if (last == last_added_.end() || !last->second) return;
      std::shared_ptr<Form> operand = last->second;
      Wrap(operand, op, true);
      armed_a_ = true;
      outer_ = current_;
      inner_ = operand;
      current_ = operand;
      return;
    }
    Wrap(current_, op, true);
    armed_b_ = true;
    armed_b_now_ = true;
    stage_b_ = 1;
    outer_ = current_;
  }

  void Close() {
    in_number_ = false;
    // Up to the form that holds the current one; a closing bracket with no
    // opening one (at the root) is ignored.
    if (std::shared_ptr<Form> holder = Holder(current_)) current_ = holder;
  }

  std::shared_ptr<Form> Holder(const std::shared_ptr<Form>& child) const {
    std::deque<std::shared_ptr<Form>> queue{root_};
    while (!queue.empty()) {
      std::shared_ptr<Form> form = queue.front();
      queue.pop_front();
      for (const auto& grandchild : form->subforms.children) {
        if (grandchild == child) return form;
        queue.push_back(grandchild);
      }
    }
    return nullptr;
  }

  void Climb() {
    if (armed_b_ && stage_b_ == 1 && !armed_b_now_) {
      inner_ = current_;
      count_b_ = 0;
      stage_b_ = 2;
    }
    if (armed_a_ && current_ == inner_) {
      if (count_a_ < 1) {
        ++count_a_;
      } else {
        current_ = outer_;
        count_a_ = 0;
        armed_a_ = false;
      }
    }
    if (armed_b_ && current_ == inner_) {
      if (count_b_ < 1) {
        ++count_b_;
      } else {
        current_ = outer_;
        count_b_ = 0;
        armed_b_ = false;
      }
    }
  }

  std::shared_ptr<Form> root_ = std::make_shared<Form>("empty");
  std::shared_ptr<Form> current_ = root_;
  std::unordered_map<const Form*, std::shared_ptr<Form>> last_added_;

  std::string number_;
  bool in_number_ = false;
  std::shared_ptr<Form> constant_;

  bool armed_a_ = false;
  int count_a_ = 0;
  bool armed_b_ = false;
  bool armed_b_now_ = false;
  int stage_b_ = 0;
  int count_b_ = 0;
  std::shared_ptr<Form> outer_;
  std::shared_ptr<Form> inner_;
};

Form Constant(float value) {
  return Form("constant", value);
}

Form Holding(const std::string& type, Form child) {
  Form form(type);
  form.AddForm(std::move(child));
  return form;
}

Form Equation(std::vector<Form> terms) {
  Form sum("+");
  for (Form& term : terms) sum.AddForm(std::move(term));
  return Holding("equation", std::move(sum));
}

}  // namespace

Form CoreUI::InfixEquationToForm(const std::string& text) {
  InfixReader reader;
  return reader.Read(text);
}

std::vector<Form> CoreUI::BuildTestEquations() {
  Form power("^");
  power.AddForm(Constant(0.02f));
  power.AddForm(Constant(1.5f));
  std::vector<Form> equations;
  equations.push_back(Equation({Holding("random", Constant(1.0f)), Constant(-0.05f), Form("y")}));
  equations.push_back(
      Equation({power, Holding("random", Constant(1.5f)), Constant(0.02f), Form("z")}));
  equations.push_back(Equation({Form("x"), Constant(0.03f), Holding("sin", Constant(0.1f)),
                                Holding("random", Constant(1.0f))}));
  return equations;
}
