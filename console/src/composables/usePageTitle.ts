import { ref } from 'vue'

// A screen may replace the title its route gives (the terminal page shows the terminal's name).
const override = ref<string | null>(null)

export function usePageTitle() {
  return {
    override,
    set(title: string) {
      override.value = title
    },
    clear() {
      override.value = null
    },
  }
}
