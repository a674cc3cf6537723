// Stand-in until the chat frame is built.
export function SignInPrompt() {
  return null;
}
