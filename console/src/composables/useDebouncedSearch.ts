import { computed, onBeforeUnmount, ref, watch } from 'vue'

export const searchDelayMs = 500

/**
 * A search text that fires `onSearch` 500 ms after the last keystroke once it has at least
 * `minLength` characters, and at once when it is emptied.
 */
export function useDebouncedSearch(minLength: number, onSearch: (text: string) => void) {
  const text = ref('')
  const tooShort = computed(() => text.value.length > 0 && text.value.length < minLength)
  let timer: ReturnType<typeof setTimeout> | undefined

  watch(text, (value) => {
    clearTimeout(timer)
    if (value === '') onSearch('')
    else if (value.length >= minLength) timer = setTimeout(() => onSearch(value), searchDelayMs)
  })
  onBeforeUnmount(() => clearTimeout(timer))
  return { text, tooShort }
}
