import { createI18n } from 'vue-i18n'
import ru from '@/locales/ru'
import { readStored, writeStored } from '@/lib/storage'

const catalogues = { ru }
type Lang = keyof typeof catalogues

// The language is kept in local storage under "lang"; Russian is the only catalogue.
function storedLang(): Lang {
  const lang = readStored('lang')
  if (typeof lang === 'string' && lang in catalogues) return lang as Lang
  writeStored('lang', 'ru')
  return 'ru'
}

export const i18n = createI18n({
  legacy: false,
  locale: storedLang(),
  fallbackLocale: 'ru',
  messages: catalogues,
  missingWarn: false,
  fallbackWarn: false,
})
