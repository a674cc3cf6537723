// Random arithmetic texts evaluated here and by Python's float arithmetic on the same text
// (with ^ written as ** and % as math.fmod, which is what they mean here). Python runs with
// an argument vector, never through a shell; without python3 the test is skipped.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/expression/expression.h"

extern char** environ;

namespace vimo::expression {
namespace {

// Evaluates each argument as a float expression and prints repr() of the value, or "error"
// where Python refuses (division by zero, overflow in **, a complex power, fmod of inf).
constexpr const char* kPythonScript = R"(
import ast, math, sys

class ToFloat(ast.NodeTransformer):
    def visit_Constant(self, node):
        return ast.copy_location(ast.Constant(float(node.value)), node)
    def visit_BinOp(self, node):
        self.generic_visit(node)
        if isinstance(node.op, ast.Mod):
            call = ast.Call(ast.Attribute(ast.Name('math', ast.Load()), 'fmod', ast.Load()),
                            [node.left, node.right], [])
            return ast.copy_location(call, node)
        return node

for text in sys.argv[1:]:
    tree = ast.fix_missing_locations(ToFloat().visit(ast.parse(text.replace('^', '**'), mode='eval')))
    try:
        value = eval(compile(tree, '<expr>', 'eval'), {'math': math})
        print(repr(value) if isinstance(value, float) else 'error')
    except (ArithmeticError, ValueError, TypeError):
        print('error')
)";

// Builds random texts from numbers, + - * / % ^, signs and parentheses with random blanks.
class ExpressionGenerator {
 public:
  explicit ExpressionGenerator(std::uint32_t seed) : random_(seed) {}

  std::string expression(int depth) {
    if (depth == 0 || pick(4) == 0) return operand(depth);
    static constexpr const char* kOperators[] = {"+", "-", "*", "/", "%", "^"};
    const char* op = kOperators[pick(6)];
    std::string right = *op == '^' ? exponent() : expression(depth - 1);
    return expression(depth - 1) + blank() + op + blank() + right;
  }

 private:
  std::uint32_t pick(std::uint32_t n) { return random_() % n; }
  std::string blank() { return pick(3) == 0 ? " " : ""; }

  std::string operand(int depth) {
    switch (pick(6)) {
      case 0:
        return "-" + blank() + operand(depth);
      case 1:
        return "(" + blank() + expression(std::max(depth - 1, 0)) + blank() + ")";
      default:
        return number();
    }
  }

  std::string exponent() {
    if (pick(3) == 0) return "(" + expression(1) + ")";
    return (pick(4) == 0 ? "-" : "") + std::to_string(pick(4));
  }

  std::string number() {
    std::string text = std::to_string(pick(1000));
    switch (pick(5)) {
      case 0:
        return text + "." + std::to_string(pick(1000));
      case 1:
        return text + "." + std::to_string(pick(10)) + "e" + (pick(2) ? "-" : "") +
               std::to_string(pick(20));
      case 2:
        return text + ".";
      default:
        return text;
    }
  }

  std::mt19937 random_;
};

// Runs python3 with `args` and returns its standard output, or nullopt when it cannot start.
std::optional<std::string> run_python(const std::vector<std::string>& args, int& status) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  ::waitpid(pid, &status, 0);
  return output;
}

bool same_value(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(Differential, RandomArithmeticAgreesWithPython) {
  constexpr int kCount = 600;
  ExpressionGenerator generator(20240611);
  std::vector<std::string> expressions;
  for (int i = 0; i < kCount; ++i) expressions.push_back(generator.expression(4));

  std::vector<std::string> args = {"python3", "-c", kPythonScript};
  args.insert(args.end(), expressions.begin(), expressions.end());
  int status = 0;
  auto output = run_python(args, status);
  if (!output) GTEST_SKIP() << "python3 is not available";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python3 failed";

  std::istringstream lines(*output);
  int compared = 0;
  for (const std::string& text : expressions) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "python3 gave fewer answers than expressions";
    auto ours = evaluate_expression(text);
    ASSERT_TRUE(ours.has_value()) << text << ": " << ours.error().to_string();
    if (line == "error") continue;
    double theirs = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), theirs);
    ASSERT_TRUE(ec == std::errc() && end == line.data() + line.size()) << line;
    EXPECT_TRUE(same_value(*ours, theirs)) << text << " gives " << *ours << ", python3 " << line;
    ++compared;
  }
  // Most texts must be comparable, or the test checks little.
  EXPECT_GT(compared, kCount * 3 / 4);
}

}  // namespace
}  // namespace vimo::expression
