import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import vuetify from 'vite-plugin-vuetify'

// The built files are embedded into the server: index.html at the top,
// hashed scripts and styles under assets/, the contents of public/ as they are.
export default defineConfig({
  plugins: [vue(), vuetify({ autoImport: true, styles: { configFile: 'src/styles/settings.scss' } })],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2020',
    cssTarget: 'chrome80',
    chunkSizeWarningLimit: 700,
  },
  server: {
    // The dev server hands API calls to a locally running scostat.
    proxy: { '/api': process.env.SCOSTAT_API ?? 'http://127.0.0.1:8184' },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/test-setup.ts'],
    server: { deps: { inline: ['vuetify'] } },
  },
})
