// The package's polkit rule for pcscd, run by node with a stand-in for the
// part of polkit's rule API it uses: what it answers pcsc-lite's two actions
// for the token library's group and for others, with its list of token
// readers empty as shipped and filled in as an administrator's copy has it.
// usage: node check-polkit-rule.js RULE_FILE
'use strict';
const fs = require('fs');
const vm = require('vm');

const text = fs.readFileSync(process.argv[2], 'utf8');
const shippedList = 'var tokenReaders = [];';
const GROUP = 'lirn-ukey-skf';
const PCSC = 'org.debian.pcsc-lite.access_pcsc';
const CARD = 'org.debian.pcsc-lite.access_card';

// The rules' answer to one question: the first that is not NOT_HANDLED (null).
function answerer(source) {
    const rules = [];
    const polkit = {Result: {YES: 'yes', NO: 'no', NOT_HANDLED: null}, addRule: (rule) => rules.push(rule)};
    vm.runInNewContext(source, {polkit});
    return (id, details, groups) => {
        const action = {id, lookup: (key) => details[key]};
        const subject = {user: 'someone', isInGroup: (group) => groups.includes(group)};
        for (const rule of rules) {
            const result = rule(action, subject);
            if (result !== null && result !== undefined)
                return result;
        }
        return 'not handled';
    };
}

const token = 'Vendor Token [CCID Interface]';
const cases = [
    // list | action | details | groups | answer | why
    ['shipped', PCSC, {}, [GROUP], 'yes', 'the group may use pcscd'],
    ['shipped', CARD, {reader: 'Any Reader 00 00'}, [GROUP], 'yes', 'with the list empty, every reader'],
    ['shipped', PCSC, {}, ['users'], 'not handled', 'another user is left to the other rules'],
    ['shipped', CARD, {reader: 'Any Reader 00 00'}, ['users'], 'not handled', 'another user\'s reader too'],
    ['shipped', 'org.freedesktop.login1.reboot', {}, [GROUP], 'not handled', 'no other action'],
    ['filled', PCSC, {}, [GROUP], 'yes', 'the list leaves pcscd itself open'],
    ['filled', CARD, {reader: token + ' 00 00'}, [GROUP], 'yes', 'a listed reader'],
    ['filled', CARD, {reader: 'Other Reader 00 00'}, [GROUP], 'no', 'a reader not listed'],
    ['filled', CARD, {reader: 'X ' + token + ' 00 00'}, [GROUP], 'no', 'the name must begin with the entry'],
    ['filled', CARD, {}, [GROUP], 'no', 'no reader named'],
];

let failed = 0;
if (!text.includes(shippedList)) {
    console.log(`FAIL: the rule has no "${shippedList}"`);
    process.exit(1);
}
const answers = {
    shipped: answerer(text),
    filled: answerer(text.replace(shippedList, `var tokenReaders = [${JSON.stringify(token)}];`)),
};
for (const [list, id, details, groups, expected, why] of cases) {
    const actual = answers[list](id, details, groups);
    if (actual === expected) {
        console.log(`ok: ${why}: ${actual}`);
    } else {
        console.log(`FAIL: ${why}: ${actual}, not ${expected}`);
        failed++;
    }
}
process.exit(failed ? 1 : 0);
