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

/** An intervention type in words; a type the catalogue does not know shows as it is. */
export function interventionTypeLabel(type: string): string {
  const key = `interventionType.${type}`
  return i18n.global.te(key) ? i18n.global.t(key) : type
}
