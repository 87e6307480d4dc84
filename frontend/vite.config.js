import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Asset names keep their content hash; the packer serves them from the app's own origin.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
