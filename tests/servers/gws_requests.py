"""One request body of each kind the GroupWise Web Services connector
sends, written as the connector writes them (method element with the "m:"
prefix, deeper elements often without one, `type` attributes without the
xsi: prefix), for the fake server's checker tests and the benchmark. Each
body goes into the connector's envelope with envelope()."""

ENVELOPE = ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"\n'
            'xmlns:t="http://schemas.novell.com/2005/01/GroupWise/types"\n'
            'xmlns:m="http://schemas.novell.com/2005/01/GroupWise/methods">\n'
            '%s<soap:Body>\n%s</soap:Body>\n</soap:Envelope>\n')


def envelope(body, session=""):
    header = '<soap:Header soap:encodingStyle="">\n<session>%s</session>\n</soap:Header>\n' % session if session else ""
    return ENVELOPE % (header, body)


DATE = "2024-03-05T09:30:00Z"
BASE64_BODY = "SGVsbG8gd29ybGQK"

# (name, SOAPAction, body)
REQUESTS = [
    ("login plain", "loginRequest",
     '<m:loginRequest>\n<m:auth type="t:PlainText">\n<t:username>ann</t:username>\n'
     '<t:password>secret</t:password>\n</m:auth>\n<m:version>1.09</m:version>\n'
     '<m:application>Quorvane</m:application>\n</m:loginRequest>\n'),
    ("login trusted", "loginRequest",
     '<m:loginRequest>\n<m:auth type="t:TrustedApplication">\n<t:username>ann</t:username>\n'
     '<t:name>migration</t:name>\n<t:key>trusted-key</t:key>\n</m:auth>\n<m:version>1.09</m:version>\n'
     '<m:application>Quorvane</m:application>\n</m:loginRequest>\n'),
    ("login proxy", "loginRequest",
     '<m:loginRequest>\n<m:auth type="t:Proxy">\n<t:username>admin</t:username>\n'
     '<t:password>secret</t:password>\n<t:proxy>ann</t:proxy>\n</m:auth>\n<m:version>1.09</m:version>\n'
     '<m:application>Quorvane</m:application>\n</m:loginRequest>\n'),
    ("logout", "logoutRequest", "<m:logoutRequest/>\n"),
    ("folder list", "getFolderListRequest",
     "<m:getFolderListRequest>\n<t:parent>folders</t:parent>\n<t:view/>\n<t:recurse>true</t:recurse>\n"
     "<t:imap>false</t:imap>\n<t:nntp>false</t:nntp>\n</m:getFolderListRequest>\n"),
    ("categories", "getCategoryListRequest", "<m:getCategoryListRequest/>"),
    ("address books", "getAddressBookListRequest", "<m:getAddressBookListRequest />\n"),
    ("address book items", "getItemsRequest",
     "<m:getItemsRequest>\n<container>AB1.po1.100</container>\n<count>500</count>\n</m:getItemsRequest>\n"),
    ("rules", "getRuleListRequest", "<m:getRuleListRequest/>"),
    ("cursor", "createCursorRequest",
     "<m:createCursorRequest>\n<container>F1.po1.100</container>\n<view>id messageId</view>\n"
     "</m:createCursorRequest>\n"),
    ("cursor with filter", "createCursorRequest",
     "<m:createCursorRequest>\n<container>F1.po1.100</container>\n<view>id messageId</view>\n"
     '<filter>\n<element type="FilterGroup">\n<op>and</op>\n<element type="FilterEntry">\n<op>gt</op>\n'
     "<field>created</field>\n<value>2024-01-01T00:00:00Z</value>\n</element>\n<element type=\"FilterEntry\">\n"
     "<op>lt</op>\n<field>created</field>\n<value>2024-12-31T23:59:59Z</value>\n</element>\n</element>\n</filter>\n"
     "</m:createCursorRequest>\n"),
    ("cursor block", "readCursorRequest",
     "<m:readCursorRequest>\n<container>F1.po1.100</container>\n<cursor>7</cursor>\n<forward>true</forward>\n"
     "<position>current</position>\n<count>100</count>\n</m:readCursorRequest>\n"),
    ("cursor end", "destroyCursorRequest",
     "<m:destroyCursorRequest>\n<container>F1.po1.100</container>\n<cursor>7</cursor>\n</m:destroyCursorRequest>\n"),
    ("item", "getItemRequest",
     "<m:getItemRequest>\n<id>I1.po1.100</id>\n<view>default message attachments recipientStatus</view>\n"
     "</m:getItemRequest>\n"),
    ("item part", "getItemRequest",
     "<m:getItemRequest>\n<id>I1.po1.100</id>\n<view>default</view>\n<offset>0</offset>\n<length>200000</length>\n"
     "</m:getItemRequest>\n"),
    ("attachment chunk", "getAttachmentRequest",
     "<m:getAttachmentRequest>\n<id>A1.po1.100</id>\n<offset>200000</offset>\n<length>200000</length>\n"
     "<view>default</view>\n</m:getAttachmentRequest>\n"),
    ("create folder", "createItemRequest",
     '<m:createItemRequest>\n<item type="Folder">\n<parent>F0.po1.100</parent>\n<name>Projects &amp; plans</name>\n'
     "</item>\n</m:createItemRequest>\n"),
    ("create mail", "createItemRequest",
     '<m:createItemRequest>\n<item type="Mail">\n<container>F1.po1.100</container>\n<delivered>' + DATE +
     "</delivered>\n<source>received</source>\n<created>" + DATE + "</created>\n<subject>Hello</subject>\n"
     "<status><read>1</read></status>\n<distribution>\n<from><displayName>Bob</displayName>"
     "<email>bob@example.org</email></from>\n<to>Ann</to>\n<recipients>\n<recipient><displayName>Ann</displayName>"
     "<email>ann@example.org</email><distType>TO</distType></recipient>\n<recipient><displayName>Cy</displayName>"
     "<email>cy@example.org</email><distType>CC</distType></recipient>\n</recipients>\n</distribution>\n"
     '<message>\n<part contentType="text/plain" length="16">\n' + BASE64_BODY + "\n</part>\n</message>\n"
     "<attachments>\n<attachment><name>a.txt</name><contentType>text/plain</contentType><size>16</size>\n<data>\n" +
     BASE64_BODY + "\n</data></attachment>\n</attachments>\n<options><priority>Standard</priority></options>\n"
     "</item>\n</m:createItemRequest>\n"),
    ("create mail without recipients", "createItemRequest",
     '<m:createItemRequest>\n<item type="Mail">\n<container>F1.po1.100</container>\n<delivered>' + DATE +
     "</delivered>\n<source>received</source>\n<created>" + DATE + "</created>\n<subject>Note</subject>\n"
     "<status><read>0</read></status>\n<distribution>\n<from><displayName>Bob</displayName>"
     "<email>bob@example.org</email></from>\n<to>Unknown recipient</to>\n<recipients>\n</recipients>\n"
     "</distribution>\n<options><priority>Low</priority></options>\n</item>\n</m:createItemRequest>\n"),
    ("create contact", "createItemRequest",
     '<m:createItemRequest>\n<item type="Contact">\n<container>AB1.po1.100</container>\n<fullName>\n'
     "<displayName>Ann Lee</displayName>\n<firstName>Ann</firstName>\n<lastName>Lee</lastName>\n</fullName>\n"
     '<emailList primary="ann@example.org">\n<email>ann@example.org</email>\n<email>ann2@example.org</email>\n'
     '</emailList>\n<phoneList default="+1 555 0100">\n<phone type="Office">\n+1 555 0100\n</phone>\n'
     '<phone type="Mobile">\n+1 555 0101\n</phone>\n</phoneList>\n<addressList>\n<address type="Office">\n'
     "<streetAddress>1 Main St&#xA;Suite 2</streetAddress>\n<city>Springfield</city>\n<state>IL</state>\n"
     "<postalCode>62701</postalCode>\n<country>USA</country>\n</address>\n</addressList>\n<officeInfo>\n"
     "<organization>Acme &amp; Co</organization>\n<department>Sales</department>\n<title>Lead</title>\n"
     "<website>https://acme.example</website>\n<manager>Bob</manager>\n<assistant>Cy</assistant>\n</officeInfo>\n"
     "<personalInfo>\n<birthday>1980-02-29</birthday>\n<spouse>Dan</spouse>\n<children>Eve</children>\n"
     "</personalInfo>\n</item>\n</m:createItemRequest>\n"),
    ("create group member", "createItemRequest",
     '<m:createItemRequest>\n<item type="Contact">\n<container>AB1.po1.100</container>\n<fullName>\n'
     '<displayName>Ann Lee</displayName>\n</fullName>\n<emailList primary="ann@example.org">\n'
     "<email>ann@example.org</email>\n</emailList>\n</item>\n</m:createItemRequest>\n"),
    ("create group", "createItemRequest",
     '<m:createItemRequest>\n<item type="Group">\n<container>AB1.po1.100</container>\n<name>Team</name>\n<members>\n'
     "<member><id>C1.po1.100</id><distType>TO</distType></member>\n<member><id>C2.po1.100</id><distType>CC</distType>"
     "</member>\n</members>\n</item>\n</m:createItemRequest>\n"),
    ("create appointment", "createItemRequest",
     '<m:createItemRequest>\n<item type="Appointment">\n<container>C1.po1.100</container>\n<subject>Review</subject>\n'
     "<place>Room 4</place>\n<startDate>2024-03-05T09:30:00Z</startDate>\n<endDate>2024-03-05T10:30:00Z</endDate>\n"
     "<options><priority>High</priority></options>\n"
     '<message>\n<part contentType="text/plain" length="16">\n' + BASE64_BODY + "\n</part>\n</message>\n"
     "<distribution>\n<from><email>bob@example.org</email></from>\n<recipients>\n<recipient>\n"
     "<email>ann@example.org</email>\n<distType>TO</distType>\n<recipType>User</recipType>\n<recipientStatus>\n"
     "<delivered>" + DATE + "</delivered>\n<opened>" + DATE + "</opened>\n<accepted>" + DATE +
     "</accepted>\n</recipientStatus>\n</recipient>\n</recipients>\n</distribution>\n"
     "<rrule>\n<frequency>Weekly</frequency>\n<count>6</count>\n<interval>1</interval>\n<byDay>\n"
     "<day>Monday</day>\n<day>Wednesday</day>\n</byDay>\n<honorRule>true</honorRule>\n</rrule>\n"
     "</item>\n</m:createItemRequest>\n"),
    ("create yearly appointment", "createItemRequest",
     '<m:createItemRequest>\n<item type="Appointment">\n<container>C1.po1.100</container>\n<subject>Birthday</subject>\n'
     "<place></place>\n<startDate>2024-03-05T00:00:00Z</startDate>\n<endDate>2024-03-06T00:00:00Z</endDate>\n"
     "<options><priority>Standard</priority></options>\n<rrule>\n<frequency>Yearly</frequency>\n<count>10</count>\n"
     '<byDay>\n<day occurrence="2">Tuesday</day>\n</byDay>\n<byMonth>\n<month>2</month>\n</byMonth>\n'
     "<honorRule>true</honorRule>\n</rrule>\n</item>\n</m:createItemRequest>\n"),
    ("create task", "createItemRequest",
     '<m:createItemRequest>\n<m:item type="Task">\n<container>T1.po1.100</container>\n'
     "<status><completed>1</completed></status>\n<subject>File taxes</subject>\n<distribution><recipients>"
     "<recipient><displayName>Ann Lee</displayName></recipient></recipients></distribution>\n"
     "<options><priority>Standard</priority></options>\n<checklist><dueDate>2024-04-15T00:00:00Z</dueDate>"
     "<startDate>2024-03-01T00:00:00Z</startDate><assignedDate>2024-03-01T00:00:00Z</assignedDate>"
     "<begins>2024-03-01T00:00:00Z</begins><percentComplete>100</percentComplete></checklist>\n"
     "<dueDate>2024-04-15</dueDate>\n<startDate>2024-03-01</startDate>\n<assignedDate>2024-03-01</assignedDate>\n"
     '<message>\n<part contentType="text/plain" length="16">\n' + BASE64_BODY + "\n</part>\n</message>\n"
     "</m:item>\n</m:createItemRequest>\n"),
]

# (name, body, what the refusal names): requests the checker must refuse.
REFUSED = [
    ("misspelt element", "<m:getItemRequest>\n<idd>I1.po1.100</idd>\n<view>default</view>\n</m:getItemRequest>\n",
     "idd"),
    ("distType BCC", '<m:createItemRequest>\n<item type="Group">\n<container>AB1.po1.100</container>\n<name>Team</name>\n'
     "<members>\n<member><id>C1.po1.100</id><distType>BCC</distType></member>\n</members>\n</item>\n"
     "</m:createItemRequest>\n", "BCC"),
    ("empty uid", "<m:getItemRequest>\n<id></id>\n<view>default</view>\n</m:getItemRequest>\n", "Element 'id'"),
    ("text in an integer", "<m:readCursorRequest>\n<container>F1.po1.100</container>\n<cursor>7</cursor>\n"
     "<forward>true</forward>\n<position>current</position>\n<count>many</count>\n</m:readCursorRequest>\n",
     "many"),
]
