import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Two documents (the main page, which is also the logs window's, and the overlay page); chunks
// are named after their modules and keep a content hash.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // The 3D skin viewer (three.js) is one lazily loaded chunk of about 520 kB.
    chunkSizeWarningLimit: 600,
    rollupOptions: {
      input: { main: 'index.html', overlay: 'overlay.html' },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.{js,jsx}'],
    setupFiles: ['tests/setup.js'],
    // Whole pages render in the simulated document; a machine busy with the native tests is slow.
    testTimeout: 30000,
  },
});
