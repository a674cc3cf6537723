import { fileURLToPath, URL } from 'node:url';

import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The build is embedded in the core: index.html at the root of dist/, every other
// file hashed under /assets/. The core compresses and serves them; routes such as
// /ui/settings fall back to index.html there, so the base stays "/".
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: '/',
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
    restoreMocks: true,
    // Above the 10 s the async helpers wait (src/testing/setup.ts): on a busy machine a
    // test that waits twice must not time out before its own waits do.
    testTimeout: 30_000,
  },
});
