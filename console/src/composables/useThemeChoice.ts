import { computed } from 'vue'
import { useTheme } from 'vuetify'
import { readStored, writeStored } from '@/lib/storage'

/** How the console is lit: as the system says, or always light or dark. */
export type ThemeChoice = 'system' | 'light' | 'dark'
export const themeChoices: readonly ThemeChoice[] = ['system', 'light', 'dark']

/** The stored choice (kept in local storage under "theme"); the system's unless one was made. */
export function storedThemeChoice(): ThemeChoice {
  const stored = readStored('theme')
  return themeChoices.includes(stored as ThemeChoice) ? (stored as ThemeChoice) : 'system'
}

/** The current choice and the way to change it; the change is kept across visits. */
export function useThemeChoice() {
  const theme = useTheme()
  const choice = computed<ThemeChoice>(() => (theme.isSystem.value ? 'system' : (theme.name.value as ThemeChoice)))
  return {
    choice,
    dark: computed(() => theme.current.value.dark),
    choose(next: ThemeChoice) {
      theme.change(next)
      writeStored('theme', next)
    },
    /** While printing, the light theme; after, the choice again. */
    forPrint(printing: boolean) {
      theme.change(printing ? 'light' : storedThemeChoice())
    },
  }
}
