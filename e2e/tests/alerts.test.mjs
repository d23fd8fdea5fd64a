// The alerts screen on the real server with access control: two registered terminals that never
// connect fire «Касса ни разу не подключалась» within seconds (a tiny threshold, a short
// evaluation interval); an admin acknowledges one with a comment, edits rules (a refused value
// shows at its field), adds a maintenance window and sends test messages on a webhook (a
// recording server on loopback) and on Telegram (an address nobody listens on); a viewer sees
// all of it without a way to change anything.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { mkdtempSync, writeFileSync } from 'node:fs'
import http from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { freePort } from '../lib/ports.mjs'
import { serverBin, startServer } from '../lib/server.mjs'
import { launchBrowser, screenshot } from '../lib/browser.mjs'
import { dialog, pageTitle } from '../lib/console.mjs'

function hash(password) {
  const run = spawnSync(serverBin, ['--hash-password'], { input: password + '\n', encoding: 'utf8' })
  assert.equal(run.status, 0, run.stderr)
  return run.stdout.trim()
}

let server
let admin
let viewer
let webhook
/** The webhook's requests so far. */
const hooked = []

/** The API as the admin, with HTTP Basic. */
async function call(path, body) {
  const res = await fetch(`${server.url}/api${path}`, {
    method: 'POST',
    headers: {
      Authorization: `Basic ${Buffer.from('adm:admin-pw').toString('base64')}`,
      ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const answer = await res.json()
  if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(answer)}`)
  return answer
}

async function until(what, check, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 250))
  }
}

/** A page of the browser at path, signing in first where the browser has no session yet. */
async function signedIn(browser, name, password, path) {
  const page = await browser.newPage()
  await page.setViewportSize({ width: 1366, height: 768 })
  await page.goto(server.url + path)
  const signIn = page.locator('[data-test=sign-in]')
  const user = page.locator('[data-test=user-name]', { hasText: name })
  await signIn.or(user).first().waitFor()
  if (await signIn.isVisible()) {
    await page.locator('[data-test=sign-in-name] input').fill(name)
    await page.locator('[data-test=sign-in-password] input').fill(password)
    await page.locator('[data-test=sign-in-submit]').click()
    await user.waitFor()
  }
  return page
}

/** The count beside «Оповещения» in the navigation, read with the drawer opened and closed again. */
async function navCount(page, expected) {
  await page.getByRole('button', { name: 'Меню' }).click()
  await page.locator('[data-test=nav-alerts]', { hasText: new RegExp(`^${expected}$`) }).waitFor()
  await page.locator('.v-navigation-drawer__scrim').click()
  await page.locator('.v-navigation-drawer__scrim').waitFor({ state: 'detached' })
}

const alertRows = (page) => page.locator('[data-test=alert-table] tbody tr').filter({ has: page.locator('[data-test=alert-state]') })
const rulesCard = (page, rule) => page.locator(`[data-test=rule-${rule}]`)
const ruleField = (page, rule, name) => rulesCard(page, rule).locator(`[data-test=rule-field-${name}]`)

before(async () => {
  const users = join(mkdtempSync(join(tmpdir(), 'scostat-users-')), 'users')
  writeFileSync(users, `adm:admin:${hash('admin-pw')}\nvi:viewer:${hash('viewer-pw')}\n`)
  webhook = http.createServer((req, res) => {
    let body = ''
    req.on('data', (chunk) => (body += chunk))
    req.on('end', () => {
      hooked.push({ authorization: req.headers.authorization, body })
      res.writeHead(200).end()
    })
  })
  const hookPort = await freePort()
  await new Promise((resolve) => webhook.listen(hookPort, '127.0.0.1', resolve))
  server = await startServer({
    env: {
      USERS_FILE: users,
      ALERT_EVALUATION_INTERVAL: '1',
      UPDATE_REQUEST_INTERVAL: '1',
      ALERT_WEBHOOK_URL: `http://127.0.0.1:${hookPort}/hook`,
      ALERT_WEBHOOK_SECRET: 'hook-secret',
      ALERT_TELEGRAM_TOKEN: 'bot-secret',
      ALERT_TELEGRAM_CHAT: '-100',
      // Nobody listens there: the test message fails.
      ALERT_TELEGRAM_API: `http://127.0.0.1:${await freePort()}`,
    },
  })
  await call('/cash/add', { name: 'Касса 1', store: 'Центральный', address: '127.0.3.1' })
  await call('/cash/add', { name: 'Касса 2', store: 'Центральный', address: '127.0.3.2' })
  // A terminal that has not connected for a few seconds counts as never connected.
  await call('/alert/rules/edit', { rule: 'cash_never', for: 0, hours: 0.001 })
  await until('two firing alerts', async () => (await call('/alert/counts')).firing === 2)
  admin = await launchBrowser()
  viewer = await launchBrowser()
})

after(async () => {
  await admin?.close()
  await viewer?.close()
  await server?.stop()
  webhook?.closeAllConnections()
  await new Promise((resolve) => (webhook ? webhook.close(resolve) : resolve()))
})

describe('alerts', () => {
  it('an admin sees the firing alerts and their count, acknowledges one with a comment and filters the list', async () => {
    const page = await signedIn(admin, 'adm', 'admin-pw', '/alerts')
    assert.equal(await pageTitle(page).innerText(), 'Оповещения')
    await until('both alerts on the screen', async () => (await alertRows(page).count()) === 2)
    const rows = alertRows(page)
    for (let i = 0; i < 2; i++) {
      assert.match(await rows.nth(i).innerText(), /Срабатывает\s+Касса ни разу не подключалась\s+Центральный\s+Касса [12]/)
    }
    const cashLink = rows.first().locator('[data-test=alert-cash]')
    assert.match(await cashLink.getAttribute('href'), /^\/cash\/[12]$/)
    assert.match(await rows.first().locator('[data-test=alert-since]').innerText(), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/)

    await navCount(page, 2)
    await screenshot(page, 'alerts-list')

    const acked = (await cashLink.innerText()).trim()
    await rows.first().locator('[data-test=alert-ack-start]').click()
    await page.locator('[data-test=ack-comment] textarea:not(.v-textarea__sizer)').fill('Выехал техник')
    await screenshot(page, 'alerts-ack')
    await page.locator('[data-test=ack-submit]').click()
    const ackedRow = alertRows(page).filter({ has: page.locator('[data-test=alert-cash]', { hasText: acked }) })
    await ackedRow.locator('[data-test=alert-ack]', { hasText: 'Выехал техник' }).waitFor()
    assert.match(await ackedRow.locator('[data-test=alert-ack]').innerText(), /^adm, \d{4}-\d{2}-\d{2} \d{2}:\d{2}\nВыехал техник$/)
    assert.equal(await ackedRow.locator('[data-test=alert-state]').innerText(), 'Подтверждено')
    assert.deepEqual(await call('/alert/counts'), { firing: 1, acknowledged: 1 })
    // The badge is asked again at once after the acknowledgement.
    await navCount(page, 1)

    // Nothing is resolved; the filter is part of the address and survives a reload.
    await page.locator('[data-test=alert-state-resolved]').click()
    await page.waitForURL((url) => url.search === '?state=resolved')
    await page.locator('[data-test=alert-table]', { hasText: 'Нет данных' }).waitFor()
    await page.goto(server.url + '/alerts?state=all&rule=unknown_address')
    await page.locator('[data-test=alert-table]', { hasText: 'Нет данных' }).waitFor()
    await page.locator('[data-test=alert-rule-filter]').click()
    await page.locator('.v-overlay--active .v-list-item', { hasText: 'Касса ни разу не подключалась' }).click()
    await until('both alerts of the rule', async () => (await alertRows(page).count()) === 2)
    assert.equal(new URL(page.url()).search, '?state=all&rule=cash_never')
    assert.deepEqual(admin.errors, [])
    await page.close()
  })

  it('an admin edits a rule, and a value the server refuses shows at its field', async () => {
    const page = await signedIn(admin, 'adm', 'admin-pw', '/alerts?tab=rules')
    await ruleField(page, 'cash_silent', 'minutes').locator('input').waitFor()
    assert.equal(await ruleField(page, 'cash_silent', 'minutes').locator('input').inputValue(), '30')
    assert.match(await rulesCard(page, 'cash_silent').innerText(), /Касса молчит/)

    await ruleField(page, 'cash_silent', 'minutes').locator('input').fill('45')
    await rulesCard(page, 'cash_silent').locator('[data-test=rule-enabled] input').uncheck()
    await rulesCard(page, 'cash_silent').locator('[data-test=rule-save]').click()
    await rulesCard(page, 'cash_silent').locator('[data-test=rule-saved]').waitFor()
    const { rules } = await call('/alert/rules')
    assert.deepEqual(
      rules.find((r) => r.rule === 'cash_silent'),
      { rule: 'cash_silent', enabled: false, for: 5, repeat: 60, minutes: 45 },
    )

    await ruleField(page, 'cash_never', 'hours').locator('input').fill('9000')
    await rulesCard(page, 'cash_never').locator('[data-test=rule-save]').click()
    await ruleField(page, 'cash_never', 'hours').locator('.v-messages', { hasText: '«hours»' }).waitFor()
    assert.equal((await call('/alert/rules')).rules.find((r) => r.rule === 'cash_never').hours, 0.001)
    await screenshot(page, 'alerts-rules')
    assert.deepEqual(admin.errors, [])
    await page.close()
  })

  it('an admin adds a weekly maintenance window for a store and sends test messages', async () => {
    const page = await signedIn(admin, 'adm', 'admin-pw', '/alerts?tab=maintenance')
    await page.locator('[data-test=maintenance-table]', { hasText: 'Окон обслуживания нет' }).waitFor()
    await page.locator('[data-test=maintenance-add]').click()
    await page.locator('[data-test=maintenance-store]').click()
    await page.locator('.v-overlay--active .v-list-item', { hasText: 'Центральный' }).click()
    await page.locator('[data-test=maintenance-mode-weekly]').click()
    await page.locator('[data-test=maintenance-day-6]').click()
    await page.locator('[data-test=maintenance-day-7]').click()
    await page.locator('[data-test=maintenance-comment] input').fill('Инвентаризация')
    await screenshot(page, 'alerts-maintenance-add')
    await page.locator('[data-test=maintenance-submit]').click()
    await page.locator('[data-test=maintenance-when]', { hasText: 'Сб, Вс 22:00–06:00' }).waitFor()
    const { windows } = await call('/alert/maintenance')
    assert.equal(windows.length, 1)
    assert.deepEqual(windows[0].weekly, { days: [6, 7], from: '22:00', to: '06:00' })
    assert.equal(windows[0].comment, 'Инвентаризация')
    assert.match(await page.locator('[data-test=maintenance-table] tbody').innerText(), /Магазин:\s*Центральный\s+Сб, Вс 22:00–06:00\s+Еженедельно\s+Инвентаризация/)
    await screenshot(page, 'alerts-maintenance')

    await page.locator('[data-test=tab-channels]').click()
    const hook = page.locator('[data-test=channel-webhook]')
    await hook.locator('[data-test=channel-state]', { hasText: /^настроен$/ }).waitFor()
    assert.match(await hook.innerText(), /Секрет\s+задан/)
    assert.match(await page.locator('[data-test=channel-telegram]').innerText(), /Чат\s+-100[\s\S]*Токен\s+задан/)
    assert.equal(await page.locator('[data-test=channel-email] [data-test=channel-state]').innerText(), 'не настроен')
    assert.equal(await page.locator('[data-test=channel-email] [data-test=channel-test]').count(), 0)
    const text = await page.locator('main').innerText()
    assert.ok(!text.includes('hook-secret') && !text.includes('bot-secret'), text)

    await hook.locator('[data-test=channel-test]').click()
    await hook.locator('[data-test=channel-test-result]', { hasText: 'Тестовое сообщение отправлено' }).waitFor()
    assert.ok(hooked.some((r) => r.authorization === 'Bearer hook-secret'))
    const telegram = page.locator('[data-test=channel-telegram]')
    await telegram.locator('[data-test=channel-test]').click()
    const failure = telegram.locator('[data-test=channel-test-result].text-error')
    await failure.waitFor()
    assert.notEqual((await failure.innerText()).trim(), '')
    await screenshot(page, 'alerts-channels')
    assert.deepEqual(admin.errors, [])
    await page.close()
  })

  it('a viewer sees the alerts, rules and windows without a way to change them', async () => {
    const page = await signedIn(viewer, 'vi', 'viewer-pw', '/alerts')
    await until('both alerts on the screen', async () => (await alertRows(page).count()) === 2)
    assert.equal(await page.locator('[data-test=alert-ack-start]').count(), 0)
    await page.locator('[data-test=alert-ack]', { hasText: 'Выехал техник' }).waitFor()
    await screenshot(page, 'alerts-viewer')

    await page.locator('[data-test=tab-rules]').click()
    await ruleField(page, 'cash_silent', 'minutes').locator('input').waitFor()
    assert.equal(await page.locator('[data-test=rule-save]').count(), 0)
    assert.equal(await ruleField(page, 'cash_silent', 'minutes').locator('input').getAttribute('readonly'), '')
    assert.equal(await rulesCard(page, 'cash_silent').locator('[data-test=rule-enabled] input').isDisabled(), true)

    await page.locator('[data-test=tab-maintenance]').click()
    await page.locator('[data-test=maintenance-when]', { hasText: 'Сб, Вс 22:00–06:00' }).waitFor()
    assert.equal(await page.locator('[data-test=maintenance-add]').count(), 0)
    assert.equal(await page.locator('[data-test=maintenance-remove]').count(), 0)

    await page.locator('[data-test=tab-channels]').click()
    await page.locator('[data-test=channel-webhook] [data-test=channel-state]', { hasText: /^настроен$/ }).waitFor()
    assert.equal(await page.locator('[data-test=channel-test]').count(), 0)
    assert.deepEqual(viewer.errors, [])
    await page.close()
  })

  it('an admin removes the window after confirming', async () => {
    const page = await signedIn(admin, 'adm', 'admin-pw', '/alerts?tab=maintenance')
    await page.locator('[data-test=maintenance-remove]').click()
    assert.match(await dialog(page).innerText(), /Удалить окно обслуживания\?[\s\S]*Центральный: Сб, Вс 22:00–06:00/)
    await page.locator('[data-test=dialog-confirm]').click()
    await page.locator('[data-test=maintenance-table]', { hasText: 'Окон обслуживания нет' }).waitFor()
    assert.deepEqual((await call('/alert/maintenance')).windows, [])
    await page.close()
  })
})
