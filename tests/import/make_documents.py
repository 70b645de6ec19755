"""Makes the import test's documents inside the layout program.

Run by the layout program's scripter (`scribus -g -ns -py make_documents.py`)
with OUT_DIR naming the folder to write to and PICTURE a PNG the image frames
show. Each document is saved as NAME.sla and exported by the program's own PDF
export as NAME.pdf:

- styles: a paragraph style and a character style, RGB, CMYK and a spot
  colour, a chain of two text frames, a group of a text frame and a coloured
  rectangle, an image frame fitted to its frame and one scaled to half and
  moved in its frame;
- letter: the one-page letter of the letter comparison (bench), its address
  and greeting %VAR_name% fields.
"""

import os

import scribus

OUT = os.environ["OUT_DIR"]
PICTURE = os.environ["PICTURE"]
SANS = "DejaVu Sans Book"
SANS_BOLD = "DejaVu Sans Bold"


def new_a4():
    scribus.newDocument(scribus.PAPER_A4, (56.69, 56.69, 56.69, 56.69), scribus.PORTRAIT, 1,
                        scribus.UNIT_POINTS, scribus.NOFACINGPAGES, scribus.FIRSTPAGERIGHT, 1)


def text_frame(x, y, w, h, name, text, style=None):
    scribus.createText(x, y, w, h, name)
    scribus.setText(text, name)
    scribus.setFont(SANS, name)
    scribus.setFontSize(11, name)
    if style:
        scribus.setParagraphStyle(style, name)
    return name


def save(name):
    scribus.saveDocAs(os.path.join(OUT, name + ".sla"))
    pdf = scribus.PDFfile()
    pdf.file = os.path.join(OUT, name + ".pdf")
    pdf.save()
    scribus.closeDoc()


def styles_document():
    new_a4()
    scribus.defineColorRGB("Ocean", 20, 90, 160)
    scribus.defineColorCMYK("Leaf", 150, 0, 255, 40)
    scribus.defineColorCMYK("Signal", 0, 128, 255, 0)
    scribus.setSpotColor("Signal", True)
    scribus.createCharStyle(name="Emphasis", font=SANS_BOLD, fontsize=11, fillcolor="Ocean")
    scribus.createParagraphStyle(name="Body", linespacingmode=0, linespacing=15, alignment=0,
                                 leftmargin=0, rightmargin=0, gapbefore=0, gapafter=6,
                                 firstindent=0, charstyle="Emphasis")
    scribus.createParagraphStyle(name="Heading", linespacingmode=0, linespacing=22, alignment=1,
                                 gapafter=8)

    head = text_frame(57, 57, 481, 40, "Heading", "Quarterly notes", "Heading")
    scribus.setFont(SANS_BOLD, head)
    scribus.setFontSize(18, head)
    scribus.setTextColor("Leaf", head)

    words = ("The first frame holds the start of a story that runs on into the "
             "second frame of its chain. ") * 6
    first = text_frame(57, 110, 230, 150, "ChainA", words, "Body")
    second = text_frame(308, 110, 230, 150, "ChainB", "")
    scribus.linkTextFrames(first, second)

    box = "Panel"
    scribus.createRect(57, 300, 200, 80, box)
    scribus.setFillColor("Signal", box)
    scribus.setLineColor("None", box)
    label = text_frame(67, 310, 180, 30, "PanelText", "Grouped label")
    scribus.groupObjects([box, label])

    scribus.createImage(308, 300, 230, 160, "Picture")
    scribus.loadImage(PICTURE, "Picture")
    scribus.setScaleImageToFrame(True, True, "Picture")

    scribus.createImage(308, 480, 230, 120, "Cropped")
    scribus.loadImage(PICTURE, "Cropped")
    scribus.setScaleImageToFrame(False, False, "Cropped")
    scribus.setImageScale(0.5, 0.5, "Cropped")
    scribus.setImageOffset(20, 10, "Cropped")

    rule = "Rule"
    scribus.createRect(57, 620, 481, 4, rule)
    scribus.setFillColor("Ocean", rule)
    scribus.setLineColor("None", rule)
    save("styles")


BODY_WORDS = ("thank you for your order and for the trust you have placed in our printing "
              "house over the past years we are glad to tell you that your new customer card "
              "is now on its way and should arrive within the next five working days with the "
              "card you collect points on every order receive our seasonal catalogue before "
              "anyone else and take part in the workshops we hold in spring and autumn if any "
              "of the details in the address above are wrong simply reply to this "
              "letter").split()


def letter_body():
    """Five paragraphs of 60 words, as the letter comparison's letter has."""
    paragraphs, k = [], 0
    for _ in range(5):
        text = " ".join(BODY_WORDS[(k + i) % len(BODY_WORDS)] for i in range(60))
        k += 60
        paragraphs.append(text[0].upper() + text[1:] + ".")
    return "\n".join(paragraphs) + "\nKind regards"


def letter_document():
    new_a4()
    scribus.createParagraphStyle(name="Letter", linespacingmode=0, linespacing=13, gapafter=6)
    text_frame(71, 146, 269, 94, "Address",
               "%VAR_Title% %VAR_Name%\n%VAR_Company%\n%VAR_Street%\n%VAR_ZIP% %VAR_City%",
               "Letter")
    text_frame(71, 270, 300, 20, "Greeting", "Dear %VAR_Title% %VAR_Name%,", "Letter")
    body = text_frame(71, 300, 453, 480, "Body", letter_body(), "Letter")
    scribus.setFontSize(10, body)
    save("letter")


styles_document()
letter_document()
