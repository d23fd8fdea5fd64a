import 'vuetify/styles'
import { createVuetify } from 'vuetify'
import { aliases, mdi } from 'vuetify/iconsets/mdi-svg'
import { createVueI18nAdapter } from 'vuetify/locale/adapters/vue-i18n'
import { useI18n } from 'vue-i18n'
import { i18n } from './i18n'
import { storedThemeChoice } from '@/composables/useThemeChoice'

type AdapterI18n = Parameters<typeof createVueI18nAdapter>[0]['i18n']

export const vuetify = createVuetify({
  icons: { defaultSet: 'mdi', aliases, sets: { mdi } },
  // The library's own texts come from the console's catalogue (its $vuetify part).
  locale: { adapter: createVueI18nAdapter({ i18n: i18n as AdapterI18n, useI18n }) },
  date: { locale: { ru: 'ru-RU' } },
  theme: {
    // The system's light or dark unless the user chose one (useThemeChoice).
    defaultTheme: storedThemeChoice(),
    themes: {
      // Secondary texts (field labels, subtitles) a little darker than the library's, so that
      // they keep a contrast of at least 4.5:1 on the surface.
      light: { colors: { primary: '#1565c0', secondary: '#455a64' }, variables: { 'medium-emphasis-opacity': 0.7 } },
      dark: { dark: true, colors: { primary: '#90caf9', secondary: '#b0bec5', error: '#ef9a9a' } },
    },
  },
  defaults: {
    VCard: { rounded: 'lg' },
    VTextField: { variant: 'outlined', density: 'comfortable' },
    VCombobox: { variant: 'outlined', density: 'comfortable' },
    VAutocomplete: { variant: 'outlined', density: 'comfortable' },
    VSelect: { variant: 'outlined', density: 'compact', hideDetails: true },
  },
})
