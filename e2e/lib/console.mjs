// Locators of the console's parts shared by the tests.

/** The card whose heading is exactly `title`. */
export function card(page, title) {
  return page.locator('[data-test=card]').filter({
    has: page.locator('[data-test=card-title]', { hasText: new RegExp(`^${escape(title)}$`) }),
  })
}

/** Body rows of the first table of a card, without the row shown while loading. */
export function rows(cardLocator) {
  return cardLocator.locator('table tbody tr:not(.v-data-table-rows-loading)')
}

/** The period chip of a day choice in the first card (1, 7, 14, 30 or 0 for all time). */
export function dayChip(page, days) {
  return page.locator(`[data-test=period-${days}]`).first()
}

export async function isSelected(chip) {
  return (await chip.getAttribute('class')).includes('v-chip--variant-flat')
}

export const pageTitle = (page) => page.locator('[data-test=page-title]')

/** The modal dialog (errors and confirmations). */
export function dialog(page) {
  return page.locator('.v-overlay--active .v-card').filter({ has: page.locator('[data-test=dialog-text]') })
}

function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

/** Waits until the browser tab's title is `text` (the console sets it once the route has loaded). */
export async function expectTitle(page, text) {
  try {
    await page.waitForFunction((t) => document.title === t, text, { timeout: 5000 })
  } catch {
    throw new Error(`tab title is ${JSON.stringify(await page.title())}, expected ${JSON.stringify(text)}`)
  }
}
