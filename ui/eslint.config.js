import { readdirSync } from 'node:fs';

import js from '@eslint/js';
import { defineConfig, globalIgnores } from 'eslint/config';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Import boundaries. Code under src/ reaches another folder through the `@/` alias
// (`@/lib/...`), never through `../`, so each boundary can be read from the import
// text alone:
//   - a feature (src/features/<name>) imports none of another feature's files;
//   - src/lib imports neither src/features nor src/app;
//   - src/components imports nothing from src/features.
// no-restricted-imports sees static imports and re-exports; no-restricted-syntax holds
// `import('…')` calls to the same bans.

const kAliasOnly = [
  {
    regex: '(^|/)\\.\\.(/|$)',
    message: 'Reach another folder through the `@/` alias (`@/lib/...`), not `../`.',
  },
  { regex: '^src/', message: 'Import through the `@/` alias (`@/...`), not `src/...`.' },
];

// One block per folder: a later block replaces an earlier one's options for the same
// rule, so every block carries the alias-only bans as well as its own.
function boundaries(files, bans) {
  const all = [...kAliasOnly, ...bans];
  return {
    files,
    rules: {
      'no-restricted-imports': ['error', { patterns: all }],
      'no-restricted-syntax': [
        'error',
        ...all.map(({ regex, message }) => ({
          selector: `ImportExpression[source.value=/${regex.replaceAll('/', '\\/')}/]`,
          message,
        })),
      ],
    },
  };
}

const kFeatures = readdirSync(new URL('./src/features', import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

export default defineConfig(
  globalIgnores(['dist/', 'node_modules/']),

  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
  },

  // The page.
  {
    files: ['src/**/*.{ts,tsx}'],
    extends: [
      react.configs.flat.recommended,
      react.configs.flat['jsx-runtime'],
      reactHooks.configs.flat.recommended,
    ],
    languageOptions: { globals: globals.browser },
    settings: { react: { version: 'detect' } },
    rules: {
      // Props are typed by TypeScript.
      'react/prop-types': 'off',
      '@typescript-eslint/consistent-type-imports': ['error', { fixStyle: 'inline-type-imports' }],
    },
  },

  boundaries(['src/**/*.{ts,tsx}'], []),
  boundaries(
    ['src/lib/**'],
    [{ regex: '^@/(features|app)(/|$)', message: 'src/lib imports neither src/features nor src/app.' }],
  ),
  boundaries(
    ['src/components/**'],
    [{ regex: '^@/features(/|$)', message: 'src/components imports nothing from src/features.' }],
  ),
  kFeatures.map((name) =>
    boundaries(
      [`src/features/${name}/**`],
      [
        {
          regex: `^@/features/(?!${name}(/|$))`,
          message: `The ${name} feature imports no other feature's files; shared code goes to src/lib or src/components.`,
        },
      ],
    ),
  ),

  // Build and lint configuration, run by Node.
  {
    files: ['*.{js,ts}'],
    languageOptions: { globals: globals.node },
  },
  {
    files: ['**/*.js'],
    extends: [tseslint.configs.disableTypeChecked],
  },
);
